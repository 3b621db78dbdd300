/*
 * Gives the upload its file list straight from walk_folder.
 */
#include "transfer/local/upload_walk.hpp"

namespace orvane::transfer {

FolderWalk collect_local_files(const std::string& local_path) {
    return walk_folder(local_path);
}

}  // namespace orvane::transfer
