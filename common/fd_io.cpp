/*
 * Moves whole byte sequences through a file descriptor, looping over the short and interrupted
 * calls that read and write may return.
 */
#include "common/fd_io.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace orvane {

std::expected<void, int> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(errno);
        }
        // With 10 bytes left and 4 taken, the next round offers the remaining 6.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<std::string, int> read_all(int fd, std::uint64_t limit) {
    std::string content;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        // Only a hint to save reallocations: the loop below still decides the length, should the
        // file grow or shrink meanwhile.
        content.reserve(static_cast<std::size_t>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(info.st_size), limit)));
    }
    char buffer[65536];
    while (content.size() < limit) {
        // Never asks past the limit: with 70000, a full first read of 65536 leaves at most 4464
        // for the next.
        std::size_t wanted = static_cast<std::size_t>(
            std::min<std::uint64_t>(sizeof buffer, limit - content.size()));
        ssize_t n = ::read(fd, buffer, wanted);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(errno);
        }
        if (n == 0) {
            return content;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

}  // namespace orvane
