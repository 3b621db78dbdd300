#pragma once

#include <chrono>
#include <string>

#include "common/stop.hpp"

#include "common/error_kind.hpp"
#include "transfer/ftp/ftp_session.hpp"
#include "transfer/session/connection_report.hpp"
#include "transfer/session/upload_config.hpp"
#include "transfer/sftp/sftp_session.hpp"

namespace orvane::transfer {

// The outcome of `test_connection`: logged in and `remote_path` looked at, or
// the text the remote check would answer, with what the user can act on.
struct ConnectionTestResult {
    bool ok = false;
    bool path_exists = false;                   // when ok
    std::string error;                          // when not ok
    ErrorKind error_kind = ErrorKind::unknown;  // when not ok: what the page explains
    ConnectionReport report;  // when not ok: a certificate, a host key, the other protocol
};

// The whole test, from the connect to the answer, takes at most this: a port
// that accepts the connection and never answers is reported after it instead
// of after each wait's own limit (a minute and more, added up).
inline constexpr std::chrono::milliseconds kConnectionTestLimit{15'000};

// What a test that ran out of time answers (kind timed_out).
inline constexpr const char* kConnectionTestTimedOut =
    "Connessione fallita: nessuna risposta dal server entro 15 secondi";

// What a test stopped on request answers (kind cancelled).
inline constexpr const char* kConnectionTestStopped = "Verifica della connessione interrotta.";

// The `test_connection` command: the remote folder check of `remote_path`
// (the base path), with the reasons behind a refusal kept. It ends at once
// when `stop` is requested, and after `limit` at the latest.
ConnectionTestResult test_connection(const UploadConfig& config, FtpOptions ftp_options = {},
                                     SftpOptions sftp_options = {},
                                     const orvane::StopToken& stop = {},
                                     std::chrono::milliseconds limit = kConnectionTestLimit);

}  // namespace orvane::transfer
