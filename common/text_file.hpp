#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane {

// The whole file as UTF-8 text. Only a regular file of at most `max_bytes`
// bytes is read, opened without waiting. Errors are the system's description,
// "No such file or directory (os error 2)", "File too large (os error 27)",
// "not a regular file", or "stream did not contain valid UTF-8".
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path,
                                                       std::uint64_t max_bytes);

// Replaces `path` with `content` through a temporary file in the same folder
// that is flushed to disk and renamed over the target, so the old file stays
// whole until the new one is complete. The new file has mode 0600. On failure
// the temporary file is removed and the error is the system's description.
std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::string_view content);

}  // namespace orvane
