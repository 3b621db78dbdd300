#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "common/error_kind.hpp"
#include "common/failure.hpp"
#include "common/unique_fd.hpp"

namespace orvane::transfer {

using Millis = std::chrono::milliseconds;
// The moment a whole step (a reply, a handshake) must be over, however its
// bytes trickle in.
using Deadline = std::chrono::steady_clock::time_point;

inline Deadline deadline_after(Millis limit) {
    return std::chrono::steady_clock::now() + limit;
}

using orvane::UniqueFd;

// The length comes first so that the struct ends without padding: libc++
// before 18 (LLVM issue 68552) keeps std::expected's has-value flag in the
// tail padding of its value, and copying a trivially copyable value
// overwrites it (every std::expected<SocketAddress, ...> then read as an error).
struct SocketAddress {
    socklen_t length = 0;
    sockaddr_storage storage{};
};
static_assert(offsetof(SocketAddress, storage) + sizeof(sockaddr_storage) == sizeof(SocketAddress),
              "SocketAddress must not end in padding");

// Waits until `fd` is ready for `events` (POLLIN / POLLOUT) or `limit` has
// passed. The error is the error number; a wait that runs out gives ETIMEDOUT.
std::expected<void, int> wait_ready(int fd, short events, Millis limit);
// The same, until `deadline`.
std::expected<void, int> wait_ready(int fd, short events, Deadline deadline);

// The addresses `host` resolves to, in the resolver's order (an address
// literal is taken as it is). The error (kind unreachable) is "failed to
// lookup address information: " and the resolver's description; its cause is
// name_not_found when the resolver says the name does not exist.
std::expected<std::vector<SocketAddress>, Failure> resolve_host(const std::string& host,
                                                                std::uint16_t port);

// What a failed connect's error number means to the user: nothing listening
// (ECONNREFUSED), no answer in time (ETIMEDOUT), else unknown.
ErrorKind connect_error_kind(int error_number);

// Connects to one address, waiting until `deadline` at most. The socket is
// non-blocking, close-on-exec, with TCP_NODELAY. The error is the error number
// (ETIMEDOUT when the deadline passed).
std::expected<UniqueFd, int> connect_until(const SocketAddress& address,
                                           std::chrono::steady_clock::time_point deadline);

// Resolves `host` and connects to the first address that accepts, each attempt
// bounded by `limit`. The socket is non-blocking, close-on-exec, with TCP_NODELAY.
// The error (kind unreachable) is the resolver's or the last connect's text,
// with its cause.
std::expected<UniqueFd, Failure> connect_host(const std::string& host, std::uint16_t port,
                                              Millis limit);

// Connects to one address, bounded by `limit`; same socket settings.
std::expected<UniqueFd, std::string> connect_address(const SocketAddress& address, Millis limit);

std::expected<SocketAddress, std::string> peer_address(int fd);
SocketAddress with_port(SocketAddress address, std::uint16_t port);

}  // namespace orvane::transfer
