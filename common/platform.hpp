#pragma once

// The system calls whose form differs between Linux and macOS, each with both
// branches in platform.cpp; the rest of the program calls these.

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <span>
#include <utility>

#include "common/unique_fd.hpp"

namespace orvane::platform {

// A new TCP socket of `family` (AF_INET or AF_INET6): non-blocking and
// close-on-exec; on macOS it also never raises SIGPIPE (SO_NOSIGPIPE), which
// covers libraries that write to it themselves. The error is the error number.
std::expected<UniqueFd, int> open_stream_socket(int family);

// Turns O_NONBLOCK on or off. The error is the error number.
std::expected<void, int> set_nonblocking(int fd, bool nonblocking);

// Sets FD_CLOEXEC. The error is the error number.
std::expected<void, int> set_close_on_exec(int fd);

// A pipe, both ends close-on-exec: first the read end, then the write end.
// The error is the error number.
std::expected<std::pair<UniqueFd, UniqueFd>, int> open_pipe();

// send(2) on a socket from open_stream_socket that never raises SIGPIPE: a
// peer that has gone away gives -1 with EPIPE (or ECONNRESET) instead.
ssize_t send_without_sigpipe(int fd, const void* data, std::size_t size);

// Asks the kernel to acknowledge what arrives on the TCP socket `fd` at once
// instead of delaying the ACK. Linux drops back to delayed ACKs by itself
// after a while, so a caller that wants it throughout sets it again after each
// read. Nothing on macOS, which has no such switch per socket.
void acknowledge_at_once(int fd);

// The system's description of `error_number`: in `buffer`, or a static text.
const char* error_description(int error_number, std::span<char> buffer);

}  // namespace orvane::platform
