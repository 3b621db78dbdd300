#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/failure.hpp"

namespace orvane {

// The whole file as UTF-8 text. Only a regular file of at most `max_bytes`
// bytes is read, opened without waiting. Failures are of kind local_read, the
// text the system's description, "No such file or directory (os error 2)",
// "File too large (os error 27)", "not a regular file", or "stream did not
// contain valid UTF-8"; a refused permission is local_permission_denied to the user.
std::expected<std::string, Failure> read_text_file(const std::filesystem::path& path,
                                                   std::uint64_t max_bytes);

// Replaces `path` with `content` through a temporary file in the same folder
// that is flushed to disk and renamed over the target, so the old file stays
// whole until the new one is complete. The new file has mode 0600. On failure
// the temporary file is removed; the failure is of kind local_write with the
// system's description, and a full disk or a refused permission says so to the
// user (local_disk_full, local_permission_denied).
std::expected<void, Failure> replace_file(const std::filesystem::path& path,
                                          std::string_view content);

}  // namespace orvane
