#include "transfer/jobs/upload_job.hpp"

#include "common/cancelled.hpp"
#include "transfer/run/stderr_diagnostics.hpp"
#include "transfer/run/transfer_loop.hpp"

namespace orvane::transfer {

std::expected<std::unique_ptr<TransferSession>, Failure> open_transfer_session(
    const UploadConfig& config, Protocol protocol, const SessionOptions& options) {
    if (protocol == Protocol::sftp) {
        auto session = open_sftp_session(config, options.sftp);
        if (!session) {
            return std::unexpected(std::move(session.error()));
        }
        return std::make_unique<SftpSession>(std::move(*session));
    }
    auto session =
        open_ftp_session(config, protocol == Protocol::ftps, /*binary_mode=*/true, options.ftp);
    if (!session) {
        return std::unexpected(std::move(session.error()));
    }
    return std::make_unique<FtpSession>(std::move(*session));
}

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
    const Protocol protocol = *config.protocol;
    SessionOptions stoppable = options;
    stoppable.ftp.stop = stop;
    stoppable.sftp.stop = stop;
    // With several connections, later sessions are opened from several
    // threads at once: none of them writes to the caller's report, which
    // tells only why the first one failed.
    SessionOptions later = stoppable;
    if (config.connections > 1) {
        later.ftp.report = nullptr;
        later.sftp.report = nullptr;
    }
    auto open_with = [&config, protocol, stop](const SessionOptions& with)
        -> std::expected<std::unique_ptr<TransferSession>, Failure> {
        auto opened = open_transfer_session(config, protocol, with);
        // The connection cut by a stop request fails as any cut connection
        // would; the user asked for it.
        if (stop.stop_requested()) {
            return std::unexpected(cancelled_failure());
        }
        return opened;
    };
    std::expected<std::unique_ptr<TransferSession>, Failure> session =
        opened ? std::move(opened) : open_with(stoppable);
    if (!session) {
        return std::unexpected(std::move(session.error()));
    }
    SessionOpener open = [open_with, later] { return open_with(later); };
    return run_transfer_loop(std::move(*session), std::move(open), config, events, diagnostics,
                             reconnect, stop);
}

std::expected<void, Failure> upload_folder(const UploadConfig& config, EventSink& events) {
    StderrDiagnostics diagnostics;
    return upload_folder(config, events, SessionOptions{}, diagnostics);
}

}  // namespace orvane::transfer
