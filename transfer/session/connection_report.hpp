#pragma once

#include <optional>

#include "common/failure.hpp"
#include "transfer/net/protocol_sniff.hpp"
#include "transfer/trust/trust_report.hpp"

namespace orvane::transfer {

// What a session that could not open found that the user can act on: the
// certificate refused, the host key to decide on, a server of the other
// protocol. It travels inside the failure; the error text stays the one the
// command answers with.
struct ConnectionReport {
    std::optional<CertificateDetails> certificate{};
    std::optional<HostKeyDetails> host_key{};
    std::optional<ServerSpeaks> wrong_protocol{};
};

// `failure` carrying `report`.
inline Failure with_report(Failure failure, ConnectionReport report) {
    failure.detail = std::move(report);
    return failure;
}

// The report `failure` carries; nothing when it carries none.
inline const ConnectionReport* connection_report(const Failure& failure) {
    return std::any_cast<ConnectionReport>(&failure.detail);
}

}  // namespace orvane::transfer
