#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace orvane {

// Writes all of `data`, repeating interrupted and partial writes; the error is errno.
std::expected<void, int> write_all(int fd, std::string_view data);

// Reads `fd` to its end, or until `limit` bytes; the error is errno.
std::expected<std::string, int> read_all(int fd, std::uint64_t limit = UINT64_MAX);

}  // namespace orvane
