#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvane::transfer {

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

}  // namespace orvane::transfer
