#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "common/failure.hpp"
#include "common/unique_fd.hpp"
#include "transfer/net/socket.hpp"

namespace orvane::transfer::sftp {

// Resolves "host:port" and connects to the addresses it yields (see
// connect_ssh_addresses). Error texts are the session's own: "Impossibile
// risolvere l'indirizzo: {}", "Impossibile risolvere l'indirizzo del server",
// "Connessione SFTP scaduta. ...", "Connessione fallita: {}".
std::expected<UniqueFd, Failure> connect_ssh_socket(const std::string& host, std::uint16_t port,
                                                    const orvane::StopToken& stop = {});

// Tries `addresses` in order until one accepts, all of them within one limit
// of 10 seconds (a name such as localhost may resolve to ::1 first while the
// server listens on 127.0.0.1 only). The socket comes back in blocking mode.
// On failure the error is the last address's: "Connessione SFTP scaduta. ..."
// when the limit ran out or the system reported a time-out, else "Connessione
// fallita: {}"; no address at all is "Impossibile risolvere l'indirizzo del
// server". Kinds: timeout for the time-out, else unreachable. A stop request
// ends the wait at once ("Connessione fallita: Operation canceled").
std::expected<UniqueFd, Failure> connect_ssh_addresses(std::span<const SocketAddress> addresses,
                                                       const orvane::StopToken& stop = {});

}  // namespace orvane::transfer::sftp
