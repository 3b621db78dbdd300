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
// a matching record passes; a host recorded under any other key (of any key
// type) fails as a changed key; a key listed "@revoked" fails; no record (or
// no file) appends the key in OpenSSH format and passes. The rest of the file
// ("@cert-authority" lines included) is never rewritten. Errors are
// "label: detail" texts naming the file.
std::expected<void, std::string> verify_host_key(LIBSSH2_SESSION* session, const std::string& host,
                                                 std::uint16_t port);

// The host-key algorithms to ask for before the handshake: those of the key
// types recorded for the server first, then the rest libssh2 supports, as a
// libssh2_session_method_pref list. Nothing when the server has no record.
std::optional<std::string> recorded_host_key_methods(LIBSSH2_SESSION* session,
                                                     const std::string& host, std::uint16_t port);

}  // namespace orvane::transfer::sftp
