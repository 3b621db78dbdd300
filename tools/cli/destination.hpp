#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "transfer/session/upload_config.hpp"

namespace orvane::cli {

// Where a deploy goes: the server, the login name and the folder. The
// password is never part of it.
struct Server {
    transfer::Protocol protocol = transfer::Protocol::sftp;
    std::string host;
    std::uint16_t port = 0;
    std::string user;
    std::string remote_path;
};

// The port a protocol listens on unless told otherwise: 22 for SFTP, 21 for
// FTP and for FTPS (explicit TLS, on the FTP port).
std::uint16_t default_port(transfer::Protocol protocol);

// A destination written as one URL: sftp://USER@HOST[:PORT]/PATH, ftp://...
// or ftps://...; the host may be an IPv6 literal in brackets. %XX escapes
// are decoded in the user, the host and the path. Refused, each with the
// reason as its text: another scheme, a password in the URL (it would show in
// the process list), no user, no host, a bad port, no path, a query or a
// fragment, a bad escape, and escapes that decode to a NUL, a line break or
// bytes that are not UTF-8.
std::expected<Server, std::string> parse_destination_url(std::string_view url);

// "sftp://user@host:22/path" as a person reads it (nothing escaped).
std::string server_label(const Server& server);

}  // namespace orvane::cli
