#pragma once

#include <string>

#include "common/file_walk.hpp"

namespace orvane::transfer {

// Every regular file below `local_path` in walk order (links, folders and
// special files skipped, hidden files kept); `local_path` naming a file gives
// that file alone; a missing root gives nothing. Beside them, the folders that
// could not be listed and the links that lead nowhere.
FolderWalk collect_local_files(const std::string& local_path);

}  // namespace orvane::transfer
