#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orvane {

// Writes all of `data`, repeating interrupted and partial writes; the error is errno.
std::expected<void, int> write_all(int fd, std::string_view data);

// Reads `fd` to its end; the error is errno.
std::expected<std::string, int> read_all(int fd);

}  // namespace orvane
