#pragma once

#include <string>
#include <vector>

#include "common/file_walk.hpp"
#include "common/json_text.hpp"
#include "common/name_charset.hpp"

namespace orvane::transfer {

// An entry of the folder that cannot be uploaded as it is, with the reason.
struct UnreadableEntry {
    std::string name;  // display name below the folder ("css/site.css"; "" for the folder itself)
    WalkProblem::Kind kind;
    std::string reason;  // the operating system's description ("... (os error 13)")
};

UnreadableEntry unreadable_entry(const WalkProblem& problem);

// Writes [{"name":…,"kind":"file"|"folder"|"link","reason":…}, …] in the given order.
void write_unreadable(JsonWriter& out, const std::vector<UnreadableEntry>& entries);

// The `list_folder_contents` command: relative paths ("css/site.css") of every
// regular file below `path`, in walk order. Never fails; what cannot be read is
// left out.
std::vector<std::string> list_folder_contents(const std::string& path);

// The preview of a folder to upload: the files that can be sent, and beside
// them what cannot be: files that do not open, then folders that cannot be
// listed and links that lead nowhere, each in walk order; and the files
// whose names `charset` cannot carry to an FTP server, in walk order.
struct FolderPreview {
    std::vector<std::string> files;
    std::vector<UnreadableEntry> unreadable;
    std::vector<std::string> outside_charset;
};
FolderPreview preview_folder(const std::string& path, NameCharset charset = NameCharset::automatic);

// {"files":[…],"unreadable":[…]}, then "outside_charset":[…] when there are such names.
std::string folder_preview_json(const FolderPreview& preview);

}  // namespace orvane::transfer
