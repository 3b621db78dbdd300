#pragma once

#include <expected>
#include <memory>
#include <string>

#include "common/diagnostic_sink.hpp"
#include "common/event_sink.hpp"
#include "common/failure.hpp"
#include "common/stop.hpp"
#include "transfer/jobs/open_session.hpp"
#include "transfer/run/reconnect.hpp"
#include "transfer/session/transfer_session.hpp"
#include "transfer/session/upload_config.hpp"

namespace orvane::transfer {

// The `upload_folder` command: opens the session of the configured protocol
// and runs the folder transfer loop on it. Progress goes out through
// `events`, diagnostic lines through `diagnostics`. A connection lost during
// the run is opened again with the same options, as `reconnect` says. An
// unknown protocol is refused with "Protocollo non supportato. Usa FTP, FTPS
// o SFTP." (kind invalid_request). A stop request ends the job within a
// second, wherever it is (connecting, logging in, waiting to reconnect, in
// the middle of a file), with "Upload annullato." (kind cancelled); once the
// transfer loop runs, it says what is left behind (run_transfer_loop).
std::expected<void, Failure> upload_folder(const UploadConfig& config, EventSink& events,
                                           const SessionOptions& options,
                                           DiagnosticSink& diagnostics,
                                           const ReconnectPolicy& reconnect = {},
                                           orvane::StopToken stop = {});

// The same on `opened`, a session already logged in for `config` (the one
// the remote check used, see SessionHandover): it serves as the first
// connection. Without it (nullptr) the first connection is opened as above.
std::expected<void, Failure> upload_folder(const UploadConfig& config, EventSink& events,
                                           const SessionOptions& options,
                                           DiagnosticSink& diagnostics,
                                           const ReconnectPolicy& reconnect, orvane::StopToken stop,
                                           std::unique_ptr<TransferSession> opened);

// The same with the default options and diagnostics on standard error.
std::expected<void, Failure> upload_folder(const UploadConfig& config, EventSink& events);

}  // namespace orvane::transfer
