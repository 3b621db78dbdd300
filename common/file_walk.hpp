#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

struct WalkedFile {
    std::string path;  // full local path, as the walk reached it
    std::vector<std::string>
        relative;            // components below the root (empty when the root is the file)
    std::uint64_t size = 0;  // as the walk saw it
};

// Something the walk met but could not take: it is in no file list, and the
// user is told about it instead.
struct WalkProblem {
    enum class Kind {
        unreadable_file,    // a regular file that cannot be opened for reading
        unlistable_folder,  // a folder (or the root) whose entries cannot be read
        broken_link,        // a symbolic link whose target does not exist
    };
    Kind kind;
    std::vector<std::string> relative;  // components below the root (empty for the root)
    int error_number;                   // what the operating system said
};

struct FolderWalk {
    std::vector<WalkedFile> files;
    std::vector<WalkProblem> problems;  // in walk order
};

// Every regular file below `root`, depth first, each folder's entries in the
// order the operating system lists them (no sorting). Symbolic links below the
// root are neither listed nor entered; a root that is itself a link is
// followed. Folders that cannot be read (the root included) and links that
// lead nowhere are reported as problems and the walk goes on; an entry that
// vanishes during the walk is simply gone. Files are not opened here: whether
// a listed file can be read is found when it is opened.
FolderWalk walk_folder(const std::string& root);

// Relative components as display text: joined by "/", invalid UTF-8 replaced by U+FFFD.
std::string display_name(const std::vector<std::string>& components);

// The problem's kind as it travels to the page: "file", "folder" or "link".
std::string_view walk_problem_kind_name(WalkProblem::Kind kind);

}  // namespace orvane
