#include "common/platform.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvane::platform {

namespace {

// strerror_r comes in two forms: GNU (glibc with _GNU_SOURCE, which C++
// compilers define) returns the text, which may be a static string; XSI
// (macOS, musl) returns 0 and fills the buffer. The overload matching the
// library's return type is taken.
[[maybe_unused]] const char* strerror_text(const char* text, std::span<char>) {
    return text;
}

[[maybe_unused]] const char* strerror_text(int result, std::span<char> buffer) {
    return result == 0 || buffer[0] != '\0' ? buffer.data() : "Unknown error";
}

std::expected<void, int> update_flags(int fd, int get, int set, int flag, bool on) {
    int flags = ::fcntl(fd, get);
    if (flags < 0) {
        return std::unexpected(errno);
    }
    int wanted = on ? flags | flag : flags & ~flag;
    if (wanted != flags && ::fcntl(fd, set, wanted) != 0) {
        return std::unexpected(errno);
    }
    return {};
}

}  // namespace

std::expected<UniqueFd, int> open_stream_socket(int family) {
#if defined(__APPLE__)
    // No SOCK_NONBLOCK / SOCK_CLOEXEC on macOS: the flags are set right after.
    UniqueFd fd(::socket(family, SOCK_STREAM, 0));
    if (!fd) {
        return std::unexpected(errno);
    }
    if (auto done = set_close_on_exec(fd.get()); !done) {
        return std::unexpected(done.error());
    }
    if (auto done = set_nonblocking(fd.get(), true); !done) {
        return std::unexpected(done.error());
    }
    int on = 1;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) != 0) {
        return std::unexpected(errno);
    }
    return fd;
#else
    // Atomic: a child started by another thread meanwhile never inherits it.
    UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
        return std::unexpected(errno);
    }
    return fd;
#endif
}

std::expected<void, int> set_nonblocking(int fd, bool nonblocking) {
    return update_flags(fd, F_GETFL, F_SETFL, O_NONBLOCK, nonblocking);
}

std::expected<void, int> set_close_on_exec(int fd) {
    return update_flags(fd, F_GETFD, F_SETFD, FD_CLOEXEC, true);
}

std::expected<std::pair<UniqueFd, UniqueFd>, int> open_pipe() {
    int ends[2];
#if defined(__APPLE__)
    // No pipe2 on macOS: the flags are set right after.
    if (::pipe(ends) != 0) {
        return std::unexpected(errno);
    }
    std::pair<UniqueFd, UniqueFd> pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
    for (const UniqueFd* end : {&pipe.first, &pipe.second}) {
        if (auto done = set_close_on_exec(end->get()); !done) {
            return std::unexpected(done.error());
        }
    }
    return pipe;
#else
    // Atomic: a child started by another thread meanwhile never inherits it.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return std::unexpected(errno);
    }
    return std::pair<UniqueFd, UniqueFd>{UniqueFd(ends[0]), UniqueFd(ends[1])};
#endif
}

ssize_t send_without_sigpipe(int fd, const void* data, std::size_t size) {
#if defined(__APPLE__)
    return ::send(fd, data, size, 0);  // the socket carries SO_NOSIGPIPE
#else
    return ::send(fd, data, size, MSG_NOSIGNAL);
#endif
}

void acknowledge_at_once([[maybe_unused]] int fd) {
#if defined(TCP_QUICKACK)
    // Called right after a read whose errno the caller still looks at. A
    // socket that refuses it only keeps the usual delayed ACKs.
    const int saved_errno = errno;
    int on = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    errno = saved_errno;
#endif
}

const char* error_description(int error_number, std::span<char> buffer) {
    if (buffer.empty()) {
        return "Unknown error";
    }
    buffer[0] = '\0';
    return strerror_text(::strerror_r(error_number, buffer.data(), buffer.size()), buffer);
}

}  // namespace orvane::platform
