#pragma once

#include <optional>

#include "transfer/net/protocol_sniff.hpp"
#include "transfer/trust/trust_report.hpp"

namespace orvane::transfer {

// Filled by a session that fails for a reason the user can act on; the error
// text stays the one the command answers with.
struct ConnectionReport {
    std::optional<CertificateDetails> certificate;
    std::optional<HostKeyDetails> host_key;
    std::optional<ServerSpeaks> wrong_protocol;
};

}  // namespace orvane::transfer
