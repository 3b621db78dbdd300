/*
 * Turns a host and port into a connected socket. The name is resolved first, then the addresses
 * are tried in list order under one shared deadline, and the first to accept is returned. Failures
 * carry both a text for the user and a kind, so a timeout can be told from an unreachable server.
 */
#include "transfer/sftp_connect.hpp"

#include <fmt/format.h>
#include <cerrno>
#include <chrono>

#include "common/os_error.hpp"
#include "common/platform.hpp"

namespace orvane::transfer::sftp {

namespace {

constexpr std::chrono::milliseconds kConnectLimit{10'000};

constexpr const char* kTimedOut =
    "Connessione SFTP scaduta. Verifica che il server supporti SSH oppure usa FTP.";

// ETIMEDOUT gets its own kind and a fixed text; any other errno becomes unreachable, with the
// system's text and the cause from connect_error_kind.
Failure connect_failure(int error_number) {
    if (error_number == ETIMEDOUT) {
        return Failure{Failure::Kind::timeout, kTimedOut};
    }
    return Failure{Failure::Kind::unreachable,
                   fmt::format("Connessione fallita: {}", os_error_text(error_number)),
                   connect_error_kind(error_number)};
}

}  // namespace

std::expected<UniqueSocket, Failure> connect_ssh_socket(const std::string& host,
                                                        std::uint16_t port) {
    auto addresses = resolve_host(host, port);
    if (!addresses) {
        return std::unexpected(
            std::move(addresses.error()).prefixed("Impossibile risolvere l'indirizzo: "));
    }
    return connect_ssh_addresses(*addresses);
}

std::expected<UniqueSocket, Failure> connect_ssh_addresses(
    std::span<const SocketAddress> addresses) {
    if (addresses.empty()) {
        return std::unexpected(
            Failure{Failure::Kind::unreachable, "Impossibile risolvere l'indirizzo del server"});
    }
    // The limit covers the whole list and starts after name resolution: if the first address fails
    // after 7 s, the next has at most 3 s left.
    const auto deadline = std::chrono::steady_clock::now() + kConnectLimit;
    int last_error = ETIMEDOUT;
    for (const SocketAddress& address : addresses) {
        if (std::chrono::steady_clock::now() >= deadline) {
            break;  // the limit is spent: the last failure stands
        }
        auto connected = connect_until(address, deadline);
        if (!connected) {
            last_error = connected.error();
            continue;
        }
        UniqueSocket socket = std::move(*connected);
        // Callers get a blocking socket whatever mode connect_until used; a failure here returns
        // at once, without trying the remaining addresses.
        if (auto blocking = platform::set_nonblocking(socket.get(), false); !blocking) {
            return std::unexpected(connect_failure(blocking.error()));
        }
        return socket;
    }
    return std::unexpected(connect_failure(last_error));
}

}  // namespace orvane::transfer::sftp
