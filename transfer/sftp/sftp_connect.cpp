/*
 * Opens the TCP connection an SFTP session runs over and words its failures for the user. Both
 * public functions build the same rules, differ only in whether they start from a host name or
 * from addresses already resolved, and pass the outcome through blocking(). That step turns a
 * ConnectFailure into a Failure, or switches the socket to blocking mode before handing it on.
 */
#include "transfer/sftp/sftp_connect.hpp"

#include <fmt/format.h>
#include <cerrno>
#include <chrono>

#include "common/os_error.hpp"
#include "common/platform.hpp"

namespace orvane::transfer::sftp {

namespace {

// One limit for all the addresses of the server.
ConnectRules connect_rules(const orvane::StopToken& stop) {
    // The stop token travels in the rules, so a request can end the wait before the limit does.
    return ConnectRules{
        .limit = std::chrono::milliseconds{10'000}, .each_address = false, .stop = stop};
}

constexpr const char* kTimedOut =
    "Connessione SFTP scaduta. Verifica che il server supporti SSH oppure usa FTP.";

Failure connect_failure(int error_number) {
    // Only ETIMEDOUT becomes kind timeout, with the advice text; ECONNREFUSED, for one, becomes
    // unreachable with the system's text and its cause.
    if (error_number == ETIMEDOUT) {
        return Failure{Failure::Kind::timeout, kTimedOut};
    }
    return Failure{Failure::Kind::unreachable,
                   fmt::format("Connessione fallita: {}", os_error_text(error_number)),
                   connect_error_kind(error_number)};
}

// The session's own words for a failed connect.
Failure connect_failure(const ConnectFailure& failure) {
    switch (failure.reason) {
        case ConnectFailure::Reason::lookup:
            return Failure{Failure::Kind::unreachable,
                           fmt::format("Impossibile risolvere l'indirizzo: {}", failure.text),
                           failure.cause};
        case ConnectFailure::Reason::no_address:
            return Failure{Failure::Kind::unreachable,
                           "Impossibile risolvere l'indirizzo del server"};
        case ConnectFailure::Reason::system:
            // Only this reason goes on to the error number, where a time-out is told from the
            // rest; the two lookup cases have returned with their own texts.
            break;
    }
    return connect_failure(failure.error_number);
}

// libssh2 drives the socket with blocking calls.
std::expected<UniqueFd, Failure> blocking(std::expected<UniqueFd, ConnectFailure> connected) {
    if (!connected) {
        return std::unexpected(connect_failure(connected.error()));
    }
    // A socket that cannot be switched counts as a failed connect, since the session would
    // otherwise get calls that return before they are done.
    if (auto set = platform::set_nonblocking(connected->get(), false); !set) {
        return std::unexpected(connect_failure(set.error()));
    }
    // The descriptor is moved out of the parameter, so ownership passes to the caller.
    return std::move(*connected);
}

}  // namespace

std::expected<UniqueFd, Failure> connect_ssh_socket(const std::string& host, std::uint16_t port,
                                                    const orvane::StopToken& stop) {
    return blocking(connect_host(host, port, connect_rules(stop)));
}

std::expected<UniqueFd, Failure> connect_ssh_addresses(std::span<const SocketAddress> addresses,
                                                       const orvane::StopToken& stop) {
    return blocking(connect_addresses(addresses, connect_rules(stop)));
}

}  // namespace orvane::transfer::sftp
