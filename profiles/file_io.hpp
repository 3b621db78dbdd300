#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::profiles {

// Profile and export files are small; nothing larger is read.
inline constexpr std::uint64_t kMaxProfilesFile = std::uint64_t{16} << 20;

// The whole file as UTF-8 text. Only a regular file of at most
// kMaxProfilesFile bytes is read, opened without waiting. Errors are the
// system's description, "No such file or directory (os error 2)", "File too
// large (os error 27)", "not a regular file", or "stream did not contain
// valid UTF-8".
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path);

// Replaces `path` with `content` through a temporary file in the same folder
// that is flushed to disk and renamed over the target, so the old file stays
// whole until the new one is complete. The new file has mode 0600. On failure
// the temporary file is removed and the error is the system's description.
std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::string_view content);

// Keeps the file at `path` under the first free name of "<path>.bak",
// "<path>.bak.1", "<path>.bak.2", ... (as a hard link when the file system
// allows, so `path` itself stays in place). Returns the name used.
std::expected<std::filesystem::path, std::string> keep_as_backup(const std::filesystem::path& path);

}  // namespace orvane::profiles
