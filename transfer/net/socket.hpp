#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/error_kind.hpp"
#include "common/failure.hpp"
#include "common/stop.hpp"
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
// The same, ended early by a stop request: the error is then ECANCELED.
std::expected<void, int> wait_ready(int fd, short events, Deadline deadline,
                                    const orvane::StopToken& stop);

// While it lives, a stop request makes `fd()` readable, so that a poll on it
// beside a socket wakes at once. Without a token that can be stopped it holds
// no descriptor and `fd()` is -1.
class StopWake {
  public:
    explicit StopWake(const orvane::StopToken& stop);
    int fd() const { return read_end_.get(); }

  private:
    UniqueFd read_end_;
    UniqueFd write_end_;
    // Last: released before the pipe it writes to is closed.
    std::optional<orvane::StopCallback> on_stop_;
};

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
// (ETIMEDOUT when the deadline passed, ECANCELED when `stop` was requested).
std::expected<UniqueFd, int> connect_until(const SocketAddress& address, Deadline deadline,
                                           const orvane::StopToken& stop = {});

// How long a connect may take. With `each_address` every address gets the
// whole limit; otherwise one limit covers all of them, and once it is spent
// the addresses after are not tried.
// A stop request ends the connect at once (ECANCELED); the addresses after
// are not tried.
struct ConnectRules {
    Millis limit{15'000};
    bool each_address = false;
    orvane::StopToken stop{};
};

// Why no connection was made: the callers put their own words around it.
struct ConnectFailure {
    enum class Reason {
        lookup,      // the name did not resolve; `text` is the resolver's description
        no_address,  // there was no address to try; `text` is "no address to connect to"
        system,      // the last address failed; `text` describes `error_number`
    };
    Reason reason;
    int error_number = 0;  // ETIMEDOUT when the limit ran out, ECANCELED when stopped
    std::string text;
    ErrorKind cause = ErrorKind::unknown;  // what it means to the user, when that is known
};

// Tries `addresses` in order until one accepts (a name such as localhost may
// resolve to ::1 first while the server listens on 127.0.0.1 only). The socket
// is non-blocking, close-on-exec, with TCP_NODELAY. On failure the error is
// the last address's.
std::expected<UniqueFd, ConnectFailure> connect_addresses(std::span<const SocketAddress> addresses,
                                                          const ConnectRules& rules);

// Resolves `host` and connects to the addresses it yields, as above.
std::expected<UniqueFd, ConnectFailure> connect_host(const std::string& host, std::uint16_t port,
                                                     const ConnectRules& rules);

std::expected<SocketAddress, std::string> peer_address(int fd);
SocketAddress with_port(SocketAddress address, std::uint16_t port);

}  // namespace orvane::transfer
