#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>
#include "common/stop.hpp"

#include "common/failure.hpp"
#include "common/unique_fd.hpp"
#include "transfer/local/sha256.hpp"

namespace orvane::transfer {

// A local file opened for sending. Sessions pull its bytes in chunks, so memory
// stays flat whatever the file's size; the local size is what was actually read.
class LocalFile {
  public:
    // Opens the file `relative` (components) below `root`, one component at a
    // time and without following links below the root, so a folder or file
    // swapped for a link after the walk cannot lead outside the root. The
    // file is opened without waiting (a FIFO put in its place cannot block)
    // and must be a regular file. `root` itself may be a link, as in the walk;
    // with no components the root is the file. A file that cannot be read
    // (missing, no permission, ...) fails as local_read with the operating
    // system's description ("... (os error 2)"); one replaced by a link, a
    // pipe, a device or a folder since the walk as local_replaced.
    static std::expected<LocalFile, Failure> open(const std::string& root,
                                                  const std::vector<std::string>& relative);

    // Fills `buffer` as far as the file allows; 0 means the end was reached.
    // A read error is of kind local_read; once `stop` (see watch) is
    // requested every read fails with the cancelled failure, so a session
    // ends the file at its next chunk.
    std::expected<std::size_t, Failure> read(std::span<std::byte> buffer);

    // Every later read first looks at `stop`, and tells `counted` how many
    // bytes it took from the file.
    void watch(orvane::StopToken stop, std::function<void(std::uint64_t)> counted) {
        stop_ = std::move(stop);
        counted_ = std::move(counted);
    }

    std::uint64_t bytes_read() const { return bytes_read_; }

    // From now on every byte read also goes into a SHA-256, so what was sent
    // can be told apart from what is on disk later.
    void hash_contents() { digest_.emplace(); }
    // The digest of the bytes read since hash_contents(); empty without it.
    std::string contents_digest() { return digest_ ? digest_->hex_digest() : std::string(); }

  private:
    explicit LocalFile(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
    std::uint64_t bytes_read_ = 0;
    orvane::StopToken stop_;
    std::function<void(std::uint64_t)> counted_;
    std::optional<Sha256> digest_;
};

}  // namespace orvane::transfer
