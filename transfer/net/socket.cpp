/*
 * Resolves names, opens TCP connections and waits on sockets under a deadline that a stop request
 * can cut short. connect_host looks the name up and passes the addresses to connect_addresses,
 * which tries them in order through connect_until; that in turn waits in wait_ready. StopWake
 * turns a stop request into a readable pipe, so one poll can watch the socket and the stop
 * together. Low-level steps report errno values, which connect_addresses turns into a
 * ConnectFailure with text and kind.
 */
#include "transfer/net/socket.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "common/os_error.hpp"
#include "common/platform.hpp"
#include "common/unique_handle.hpp"

namespace orvane::transfer {

std::expected<void, int> wait_ready(int fd, short events, Millis limit) {
    return wait_ready(fd, events, deadline_after(limit));
}

std::expected<void, int> wait_ready(int fd, short events, Deadline deadline) {
    return wait_ready(fd, events, deadline, orvane::StopToken{});
}

std::expected<void, int> wait_ready(int fd, short events, Deadline deadline,
                                    const orvane::StopToken& stop) {
    // Made once, outside the loop, so the stop stays watched across interrupted polls.
    StopWake wake(stop);
    for (;;) {
        // Worked out again each round, so interruptions do not lengthen the wait. Rounding up
        // matters for the last fraction: 0.4 ms becomes 1 ms, where rounding down would give 0 and
        // a timeout before the deadline.
        auto left = std::chrono::ceil<Millis>(deadline - std::chrono::steady_clock::now());
        // poll takes a negative timeout as no limit at all. With 0 a deadline already past still
        // gets one look at the socket.
        if (left.count() < 0) {
            left = Millis(0);
        }
        pollfd watched[2] = {{fd, events, 0}, {wake.fd(), POLLIN, 0}};
        // Without a pipe only the first entry is passed to poll.
        const nfds_t count = wake.fd() >= 0 ? 2 : 1;
        int n = ::poll(watched, count, static_cast<int>(left.count()));
        // Tested before the socket, so a stop wins when both are ready in the same round.
        if (n > 0 && count == 2 && watched[1].revents != 0) {
            return std::unexpected(ECANCELED);
        }
        if (n > 0) {
            // POLLERR / POLLHUP count as ready: the next read or write reports the cause.
            return {};
        }
        if (n == 0) {
            return std::unexpected(ETIMEDOUT);
        }
        // A signal only interrupted the poll, so the loop goes round with the time that is left.
        if (errno != EINTR) {
            return std::unexpected(errno);
        }
    }
}

// Gives wait_ready a descriptor that becomes readable on a stop request. A token that can never be
// stopped gets no pipe.
StopWake::StopWake(const orvane::StopToken& stop) {
    if (!stop.stop_possible()) {
        return;
    }
    auto pipe = platform::open_pipe();
    if (!pipe) {
        // Without a pipe the wait still ends at its own limit.
        return;
    }
    read_end_ = std::move(pipe->first);
    write_end_ = std::move(pipe->second);
    // Registered last, because the callback keeps the number of the write end, which must already
    // be in place and must stay open as long as the callback can run.
    on_stop_.emplace(stop, [fd = write_end_.get()]() noexcept {
        const char byte = 1;
        (void)!::write(fd, &byte, 1);
    });
}

std::expected<UniqueFd, int> connect_until(const SocketAddress& address, Deadline deadline,
                                           const orvane::StopToken& stop) {
    // Checked before a socket is made, so a stop between two addresses starts no further attempt.
    if (stop.stop_requested()) {
        return std::unexpected(ECANCELED);
    }
    auto opened = platform::open_stream_socket(address.storage.ss_family);
    if (!opened) {
        return std::unexpected(opened.error());
    }
    UniqueFd fd = std::move(*opened);
    // Commands and small files must not wait on delayed ACKs.
    int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Our port in TIME-WAIT after we closed first must not keep a server on
    // this machine (loopback) from binding the same number with SO_REUSEADDR:
    // the kernel lets such a bind pass only when both sockets are marked.
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) ==
        0) {
        return fd;
    }
    // EINPROGRESS is the usual answer of a non-blocking connect. After EINTR the connection also
    // goes on in the background, so both cases wait below instead of calling connect again.
    if (errno != EINPROGRESS && errno != EINTR) {
        return std::unexpected(errno);
    }
    // wait_ready would still poll once after the deadline, so a spent limit is turned into a
    // timeout here.
    if (std::chrono::steady_clock::now() >= deadline) {
        return std::unexpected(ETIMEDOUT);
    }
    if (auto ready = wait_ready(fd.get(), POLLOUT, deadline, stop); !ready) {
        return std::unexpected(ready.error());
    }
    // A socket becomes writable when the connection fails as well as when it succeeds. SO_ERROR
    // tells which: 0 for connected, otherwise the cause, such as ECONNREFUSED.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return std::unexpected(errno);
    }
    if (error != 0) {
        return std::unexpected(error);
    }
    return fd;
}

// Only a refusal and a timeout have a kind of their own; for other errors, such as EHOSTUNREACH,
// the caller has the number and the text to go by.
ErrorKind connect_error_kind(int error_number) {
    switch (error_number) {
        case ECONNREFUSED:
            return ErrorKind::connection_refused;
        case ETIMEDOUT:
            return ErrorKind::timed_out;
        default:
            return ErrorKind::unknown;
    }
}

namespace {

// Whether the resolver's answer means that the name does not exist (as
// opposed to a resolver that could not be asked).
bool name_does_not_exist(int rc) {
    switch (rc) {
        case EAI_NONAME:
#ifdef EAI_NODATA
        case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
        case EAI_ADDRFAMILY:
#endif
            return true;
        default:
            return false;
    }
}

}  // namespace

std::expected<std::vector<SocketAddress>, Failure> resolve_host(const std::string& host,
                                                                std::uint16_t port) {
    addrinfo hints{};
    // Asks for IPv4 and IPv6 alike. The stream type keeps the resolver from listing the same
    // address once per socket type, and AI_NUMERICSERV makes it take the port as a number without
    // looking up a service name.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        // For EAI_SYSTEM the real cause is in errno; the other codes have their own text from
        // gai_strerror.
        return std::unexpected(
            Failure{Failure::Kind::unreachable,
                    fmt::format("failed to lookup address information: {}",
                                rc == EAI_SYSTEM ? last_os_error_text() : ::gai_strerror(rc)),
                    name_does_not_exist(rc) ? ErrorKind::name_not_found : ErrorKind::unknown});
    }
    // Takes over the resolver's list, which is freed on return; the addresses are copied out
    // before that.
    UniqueHandle<addrinfo, ::freeaddrinfo> list(found);
    std::vector<SocketAddress> addresses;
    for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
        SocketAddress address;
        std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
        address.length = entry->ai_addrlen;
        addresses.push_back(address);
    }
    return addresses;
}

// Tries the addresses in order and returns the first connection made. With a limit of 3000 ms
// shared by three addresses, a first attempt that fails after 2900 ms leaves 100 ms for the
// second, and if that is used up the third is not tried. With each_address every one gets its own
// 3000 ms, up to 9000 ms in all.
std::expected<UniqueFd, ConnectFailure> connect_addresses(std::span<const SocketAddress> addresses,
                                                          const ConnectRules& rules) {
    if (addresses.empty()) {
        return std::unexpected(
            ConnectFailure{ConnectFailure::Reason::no_address, 0, "no address to connect to"});
    }
    const auto shared_deadline = deadline_after(rules.limit);
    // Stands when the loop ends before a single attempt, as with a shared limit of zero.
    int last_error = ETIMEDOUT;
    for (const SocketAddress& address : addresses) {
        if (!rules.each_address && std::chrono::steady_clock::now() >= shared_deadline) {
            break;  // the limit is spent: the last failure stands
        }
        auto fd = connect_until(address,
                                rules.each_address ? deadline_after(rules.limit) : shared_deadline,
                                rules.stop);
        if (fd) {
            return std::move(*fd);
        }
        last_error = fd.error();
        // A stop is meant for the whole connection, so the remaining addresses are not tried.
        if (last_error == ECANCELED) {
            break;
        }
    }
    return std::unexpected(ConnectFailure{ConnectFailure::Reason::system, last_error,
                                          os_error_text(last_error),
                                          connect_error_kind(last_error)});
}

std::expected<UniqueFd, ConnectFailure> connect_host(const std::string& host, std::uint16_t port,
                                                     const ConnectRules& rules) {
    // The time limit starts in connect_addresses, after this lookup.
    auto addresses = resolve_host(host, port);
    if (!addresses) {
        // The number is 0 because resolver codes are not errno values; the text and the kind carry
        // the cause.
        return std::unexpected(ConnectFailure{ConnectFailure::Reason::lookup, 0,
                                              std::move(addresses.error().text),
                                              addresses.error().cause});
    }
    return connect_addresses(*addresses, rules);
}

std::expected<SocketAddress, std::string> peer_address(int fd) {
    SocketAddress address;
    // getpeername reads the length as the room available and replaces it with the size of the
    // address.
    address.length = sizeof address.storage;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address.storage), &address.length) != 0) {
        return std::unexpected(last_os_error_text());
    }
    return address;
}

// Works on its own copy, so the caller's address keeps its port. A family other than AF_INET6 is
// handled as IPv4, and the port is stored in network byte order.
SocketAddress with_port(SocketAddress address, std::uint16_t port) {
    if (address.storage.ss_family == AF_INET6) {
        reinterpret_cast<sockaddr_in6*>(&address.storage)->sin6_port = htons(port);
    } else {
        reinterpret_cast<sockaddr_in*>(&address.storage)->sin_port = htons(port);
    }
    return address;
}

}  // namespace orvane::transfer
