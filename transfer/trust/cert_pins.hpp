#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "common/failure.hpp"

namespace orvane::transfer {

// Certificates the user chose to trust although the trust store does not,
// one per server (host:port), by the SHA-256 fingerprint of the exact
// certificate. Kept in "trusted_certificates.json" in the application folder,
// mode 0600, replaced whole on each change.

// The file; nothing when there is no home folder.
std::optional<std::filesystem::path> certificate_pins_file();

// "AB:CD:..." (64 hex digits, upper case, colon-separated) from a fingerprint
// written with or without colons, in either case; nothing when it is not 32 bytes.
std::optional<std::string> normalize_sha256(const std::string& fingerprint);

// The fingerprint pinned for `host`:`port`, if any. A missing file has no
// pins; an unreadable or damaged one fails as local_read ("label: detail").
std::expected<std::optional<std::string>, Failure> pinned_certificate(const std::string& host,
                                                                      std::uint16_t port);

// Pins `sha256` for `host`:`port`, replacing an earlier pin of that server.
// A fingerprint that is not one is invalid_request; the file's failures are
// local_read or local_write.
std::expected<void, Failure> pin_certificate(const std::string& host, std::uint16_t port,
                                             const std::string& sha256);

}  // namespace orvane::transfer
