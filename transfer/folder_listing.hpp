#pragma once

#include <string>
#include <vector>

namespace orvane::transfer {

// The `list_folder_contents` command: relative paths ("css/site.css") of every
// regular file below `path`, in walk order. Never fails; what cannot be read is
// left out.
std::vector<std::string> list_folder_contents(const std::string& path);

}  // namespace orvane::transfer
