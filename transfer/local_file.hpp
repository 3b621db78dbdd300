#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>

#include "common/unique_fd.hpp"

namespace orvane::transfer {

// A local file opened for sending. Sessions pull its bytes in chunks, so memory
// stays flat whatever the file's size; the local size is what was actually read.
class LocalFile {
  public:
    // The error is the operating system's description ("... (os error 2)").
    static std::expected<LocalFile, std::string> open(const std::string& path);

    // Fills `buffer` as far as the file allows; 0 means the end was reached.
    std::expected<std::size_t, std::string> read(std::span<std::byte> buffer);

    std::uint64_t bytes_read() const { return bytes_read_; }

  private:
    explicit LocalFile(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
    std::uint64_t bytes_read_ = 0;
};

}  // namespace orvane::transfer
