#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_walk.hpp"
#include "transfer/folder_listing.hpp"

namespace orvane::transfer {

// Every regular file below `local_path` in walk order (links, folders and
// special files skipped, hidden files kept); `local_path` naming a file gives
// that file alone; a missing root gives nothing. Beside them, the folders that
// could not be listed and the links that lead nowhere.
FolderWalk collect_local_files(const std::string& local_path);

// The file's path below `local_path`, component by component; an error text
// when `path` does not start with `local_path`.
std::expected<std::vector<std::string>, std::string> relative_components(
    const std::string& local_path, const std::string& path);

// Why the file named `display_name` must not be sent: once its backslashes
// are turned into "/", one of its components is "." or ".." and the remote
// path would point outside (or back into) the destination folder. Nothing
// when the name is safe.
std::optional<std::string> leaves_remote_folder(const std::string& display_name);

// `remote_path` without its trailing slashes, "/", the display name; every
// backslash turned into "/". Nothing else is normalised.
std::string remote_file_path(const std::string& remote_path, const std::string& display_name);

// The folders that must exist before `remote_file` is stored, top down, each
// an absolute path: /_app/css/site.css gives /_app, /_app/css.
std::vector<std::string> remote_folder_chain(const std::string& remote_file);

// False only for a remote file path with no parent at all (a lone "/").
bool has_parent_folder(const std::string& remote_file);

// `text` with its control characters written as escapes ("\n", "\r", "\t",
// "\x1b"; C1 controls as "\u{9b}"), for the diagnostic lines.
std::string escape_control_characters(std::string_view text);

// Compact JSON payloads of "upload-progress" and "upload-complete", keys in
// order. A failed file's reason goes in "message" after the four fields; what
// could not be read goes in "unreadable" after the two. Both keys are left out
// when there is nothing to say, so a clean run's events are exactly the
// four-key and two-key payloads.
std::string upload_progress_json(std::uint32_t current, std::uint32_t total,
                                 const std::string& filename, const std::string& status,
                                 const std::string& message = {});
std::string upload_complete_json(std::uint32_t total_files, const std::string& remote_path,
                                 const std::vector<UnreadableEntry>& unreadable = {});

}  // namespace orvane::transfer
