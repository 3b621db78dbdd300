#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/failure.hpp"
#include "transfer/sftp/sftp_handles.hpp"
#include "transfer/trust/trust_report.hpp"

namespace orvane::transfer::sftp {

// The name a server is recorded under in known_hosts: `host` on port 22,
// "[host]:port" on any other port (OpenSSH's form).
std::string known_hosts_name(const std::string& host, std::uint16_t port);

// ~/.ssh/known_hosts of the user's home, if there is a home.
std::optional<std::filesystem::path> known_hosts_file();

// Checks the handshaken session's host key against the user's known_hosts:
// a matching record passes; a host recorded under any other key (of any key
// type) fails as a changed key; a key listed "@revoked" fails; no record (or
// no file) fails as an unknown key unless `accept_new`, which appends the key
// in OpenSSH format and passes. The rest of the file ("@cert-authority" lines
// included) is never rewritten. Every failure is of kind host_key, its text a
// "label: detail" naming the file; known_hosts that cannot be read or written
// keeps the cause (a full disk, a refused permission). An unknown or changed
// key is also described in `decision`.
std::expected<void, Failure> verify_host_key(LIBSSH2_SESSION* session, const std::string& host,
                                             std::uint16_t port, bool accept_new,
                                             std::optional<HostKeyDetails>* decision = nullptr);

// OpenSSH's fingerprint of a key blob given in Base64: "SHA256:" and the
// digest in Base64 without padding. Nothing when the text is not Base64.
std::optional<std::string> host_key_fingerprint(std::string_view key_base64);

// Records `key_base64` (a key blob in Base64, as known_hosts holds it) as the
// key of `host`:`port`. A server with no record gets a new line at the end. A
// server recorded under other keys keeps them unless `replace`: then the
// first of its lines becomes the new record and its other lines go; every
// other line of the file stays byte for byte. Failures: a key that is no key
// blob is invalid_request; a recorded other key without `replace` is host_key;
// known_hosts that cannot be read or written is local_read or local_write.
std::expected<void, Failure> trust_host_key(const std::string& host, std::uint16_t port,
                                            const std::string& key_base64, bool replace);

// The host-key algorithms to ask for before the handshake: those of the key
// types recorded for the server first, then the rest libssh2 supports, as a
// libssh2_session_method_pref list. Nothing when the server has no record.
std::optional<std::string> recorded_host_key_methods(LIBSSH2_SESSION* session,
                                                     const std::string& host, std::uint16_t port);

}  // namespace orvane::transfer::sftp
