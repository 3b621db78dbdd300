/*
 * Opens a local file by its path and reads it in chunks, keeping a total of the bytes read.
 * Failures come back as the operating system's text.
 */
#include "transfer/local_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/os_error.hpp"

namespace orvane::transfer {

std::expected<LocalFile, std::string> LocalFile::open(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(last_os_error_text());
    }
    return LocalFile(UniqueFd(fd));
}

std::expected<std::size_t, std::string> LocalFile::read(std::span<std::byte> buffer) {
    std::size_t filled = 0;
    // Short reads are continued and interrupted ones repeated, so fewer bytes than the buffer
    // holds means the file ended.
    while (filled < buffer.size()) {
        ssize_t n = ::read(fd_.get(), buffer.data() + filled, buffer.size() - filled);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(last_os_error_text());
        }
        if (n == 0) {
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    // Reached on success only: a call that fails adds nothing to the total.
    bytes_read_ += filled;
    return filled;
}

}  // namespace orvane::transfer
