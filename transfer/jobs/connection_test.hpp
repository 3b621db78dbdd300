#pragma once

#include <chrono>
#include <expected>

#include "common/failure.hpp"
#include "common/stop.hpp"
#include "transfer/jobs/open_session.hpp"
#include "transfer/session/upload_config.hpp"

namespace orvane::transfer {

// The whole test, from the connect to the answer, takes at most this: a port
// that accepts the connection and never answers is reported after it instead
// of after each wait's own limit (a minute and more, added up).
inline constexpr std::chrono::milliseconds kConnectionTestLimit{15'000};

// What a test that ran out of time answers (kind timeout).
inline constexpr const char* kConnectionTestTimedOut =
    "Connessione fallita: nessuna risposta dal server entro 15 secondi";

// What a test stopped on request answers (kind cancelled).
inline constexpr const char* kConnectionTestStopped = "Verifica della connessione interrotta.";

// The `test_connection` command: the remote folder check of `remote_path`
// (the base path). A refusal the user can act on carries its
// ConnectionReport (connection_report.hpp). It ends at once when `stop` is
// requested, and after `limit` at the latest.
std::expected<bool, Failure> test_connection(
    const UploadConfig& config, const SessionOptions& options = {},
    const orvane::StopToken& stop = {}, std::chrono::milliseconds limit = kConnectionTestLimit);

}  // namespace orvane::transfer
