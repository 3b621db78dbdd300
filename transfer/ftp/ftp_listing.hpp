#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/session/transfer_session.hpp"

namespace orvane::transfer {

// True when a FEAT reply names `feature` (compared without regard to case)
// as one of its feature lines.
bool ftp_feature_offered(std::string_view feat_reply, std::string_view feature);

// "YYYYMMDDHHMMSS" with optional ".sss" (UTC, as MLSD's modify fact and the
// MDTM reply carry it) as seconds since the epoch; nothing when malformed.
std::optional<std::int64_t> parse_ftp_time(std::string_view text);

// One MLSD line: "fact=value;fact=value; name". The current and parent folder
// entries ("cdir", "pdir") and malformed lines give nothing.
std::optional<RemoteEntry> parse_mlsd_line(std::string_view line);

// The entries of an MLSD answer (one per line, CR LF or LF).
std::vector<RemoteEntry> parse_mlsd(std::string_view text);

// The entries of an NLST answer: names only, each cut to its last component
// (some servers repeat the folder given), type unknown.
std::vector<RemoteEntry> parse_nlst(std::string_view text);

}  // namespace orvane::transfer
