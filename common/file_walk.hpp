#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane {

struct WalkedFile {
    std::string path;  // full local path, as the walk reached it
    std::vector<std::string>
        relative;  // components below the root (empty when the root is the file)
};

// Every regular file below `root`, depth first, each folder's entries in the
// order the operating system lists them (no sorting). Symbolic links below the
// root are neither listed nor entered; a root that is itself a link is
// followed. Whatever cannot be read (a missing root, an unreadable folder, an
// entry that vanishes during the walk) is skipped silently.
std::vector<WalkedFile> collect_regular_files(const std::string& root);

// Relative components as display text: joined by "/", invalid UTF-8 replaced by U+FFFD.
std::string display_name(const std::vector<std::string>& components);

}  // namespace orvane
