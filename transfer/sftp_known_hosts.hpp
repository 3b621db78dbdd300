#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "transfer/sftp_handles.hpp"

namespace orvane::transfer::sftp {

// The name a server is recorded under in known_hosts: `host` on port 22,
// "[host]:port" on any other port (OpenSSH's form).
std::string known_hosts_name(const std::string& host, std::uint16_t port);

// ~/.ssh/known_hosts of the user's home, if there is a home.
std::optional<std::filesystem::path> known_hosts_file();

// Checks the handshaken session's host key against the user's known_hosts:
// a matching record passes; a different recorded key fails; no record (or no
// file) appends the key in OpenSSH format and passes. The rest of the file is
// never rewritten. Errors are "label: detail" texts naming the file.
std::expected<void, std::string> verify_host_key(LIBSSH2_SESSION* session, const std::string& host,
                                                 std::uint16_t port);

}  // namespace orvane::transfer::sftp
