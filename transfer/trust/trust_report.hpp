#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvane::transfer {

// Why a server's certificate was not accepted. The user sees these and may
// decide to trust the certificate anyway (it is then pinned for host:port).
enum class CertificateProblem {
    unknown_issuer,  // the chain leads to no anchor of the trust store (self-signed included)
    expired,         // outside its validity period (too old or not yet valid)
    other_name,      // issued for another host name or address
    changed,         // not the certificate pinned for this host:port
    other,           // any other fault of the chain
};

// The server certificate of a refused TLS handshake, as a user can check it.
struct CertificateDetails {
    std::string subject;     // RFC 2253 form, e.g. "CN=localhost"
    std::string issuer;      // the same form
    std::string not_before;  // "2026-12-14T10:00:00Z"
    std::string not_after;
    std::string sha256;  // "AB:CD:...", the form `openssl x509 -fingerprint -sha256` prints
    std::vector<CertificateProblem> problems;  // in the order found, each once
    std::optional<std::string> pinned_sha256;  // the certificate trusted before, when changed
};

// A host key the user has to decide on: one never seen for this server, or
// one that differs from what known_hosts records for it.
struct HostKeyDetails {
    enum class Status { unknown, changed };
    struct Recorded {
        std::string type;
        std::string fingerprint;
    };
    Status status = Status::unknown;
    std::string name;                // the known_hosts name: "host" or "[host]:port"
    std::string type;                // "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", ...
    std::string fingerprint;         // OpenSSH's form: "SHA256:" and unpadded Base64
    std::string key;                 // the key blob in Base64, as known_hosts holds it
    std::vector<Recorded> recorded;  // what known_hosts holds for the server (changed keys)
    std::string known_hosts;         // the file's path
};

const char* problem_name(CertificateProblem problem);

}  // namespace orvane::transfer
