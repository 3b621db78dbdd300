#include "transfer/folder_listing.hpp"

#include "common/file_walk.hpp"

namespace orvane::transfer {

std::vector<std::string> list_folder_contents(const std::string& path) {
    std::vector<std::string> names;
    for (const WalkedFile& file : collect_regular_files(path)) {
        names.push_back(display_name(file.relative));
    }
    return names;
}

}  // namespace orvane::transfer
