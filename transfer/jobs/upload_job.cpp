/*
 * Starts a folder upload and passes it to the transfer loop. The shorter overloads fill in default
 * options, diagnostics on standard error or a null session, and end in the longest one. That one
 * refuses a request without a protocol, makes sure a first session exists, and gives
 * run_transfer_loop both the session and the opener that can make another.
 */
#include "transfer/jobs/upload_job.hpp"

#include "transfer/run/stderr_diagnostics.hpp"
#include "transfer/run/transfer_loop.hpp"

namespace orvane::transfer {

std::expected<void, Failure> upload_folder(const UploadConfig& config, EventSink& events,
                                           const SessionOptions& options,
                                           DiagnosticSink& diagnostics,
                                           const ReconnectPolicy& reconnect,
                                           orvane::StopToken stop) {
    return upload_folder(config, events, options, diagnostics, reconnect, std::move(stop), nullptr);
}

std::expected<void, Failure> upload_folder(const UploadConfig& config, EventSink& events,
                                           const SessionOptions& options,
                                           DiagnosticSink& diagnostics,
                                           const ReconnectPolicy& reconnect, orvane::StopToken stop,
                                           std::unique_ptr<TransferSession> opened) {
    if (!config.protocol) {
        return std::unexpected(Failure{Failure::Kind::invalid_request,
                                       "Protocollo non supportato. Usa FTP, FTPS o SFTP."});
    }
    // Built even when a session was handed in, because the loop needs it to connect again after a
    // loss. The stop token goes into its options.
    const SessionOpener open = session_opener(config, SessionUse::upload, with_stop(options, stop));
    // A null session means that none was handed over, so the first connection is made here and its
    // failure ends the job before the loop starts.
    if (!opened) {
        auto first = open_unless_stopped(open, stop);
        if (!first) {
            return std::unexpected(std::move(first.error()));
        }
        opened = std::move(*first);
    }
    return run_transfer_loop(std::move(opened), open, config, events, diagnostics, reconnect, stop);
}

std::expected<void, Failure> upload_folder(const UploadConfig& config, EventSink& events) {
    StderrDiagnostics diagnostics;
    return upload_folder(config, events, SessionOptions{}, diagnostics);
}

}  // namespace orvane::transfer
