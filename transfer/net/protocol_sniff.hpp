#pragma once

#include <optional>

#include "transfer/net/socket.hpp"

namespace orvane::transfer {

// What a server said that is not this protocol's greeting.
enum class ServerSpeaks { ftp, ssh };

// Both FTP and SSH servers speak first: an FTP server greets with a reply
// ("220 ..."), an SSH server with its banner ("SSH-2.0-..."). Looks at what
// arrives first on `fd` within `limit`, without taking it off the socket.
// Nothing when nothing came in time, the peer closed, the bytes are neither,
// or `stop` was requested meanwhile (which ends the wait at once).
std::optional<ServerSpeaks> peek_first_line(int fd, Millis limit,
                                            const orvane::StopToken& stop = {});

// The texts of a server that speaks the other protocol.
inline constexpr const char* kSpeaksFtpNotSftp =
    "Questo server parla FTP, non SFTP: scegli FTP o FTPS";
inline constexpr const char* kSpeaksSftpNotFtp = "Questo server parla SFTP, non FTP: scegli SFTP";

}  // namespace orvane::transfer
