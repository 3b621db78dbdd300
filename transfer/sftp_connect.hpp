#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "transfer/sftp_handles.hpp"

namespace orvane::transfer::sftp {

// Resolves "host:port" and connects to the first address only, waiting at most
// 10 seconds; the socket comes back in blocking mode. Error texts are the
// session's own: "Impossibile risolvere l'indirizzo: {}", "Impossibile
// risolvere l'indirizzo del server", "Connessione SFTP scaduta. ...",
// "Connessione fallita: {}".
std::expected<UniqueSocket, std::string> connect_ssh_socket(const std::string& host,
                                                            std::uint16_t port);

}  // namespace orvane::transfer::sftp
