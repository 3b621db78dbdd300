/*
 * Opens a session for the configured protocol and hands it to the transfer loop, together with a
 * function that can open another one the same way. Failures to open travel back to the caller as
 * values.
 */
#include "transfer/upload_job.hpp"

#include "transfer/transfer_loop.hpp"

namespace orvane::transfer {

// SFTP has its own branch; any other protocol takes the FTP one, where the flag is true for FTPS
// alone. The opened session is moved to the heap behind the common base type.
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
                                           const ReconnectPolicy& reconnect) {
    if (!config.protocol) {
        return std::unexpected(Failure{Failure::Kind::invalid_request,
                                       "Protocollo non supportato. Usa FTP, FTPS o SFTP."});
    }
    const Protocol protocol = *config.protocol;
    // Holds config and options by reference, so both must outlive every call of the opener,
    // including those made by the loop.
    SessionOpener open = [&config, protocol, &options] {
        return open_transfer_session(config, protocol, options);
    };
    // This first attempt lies outside the loop, so its failure is returned at once, without
    // consulting the reconnect policy.
    auto session = open();
    if (!session) {
        return std::unexpected(std::move(session.error()));
    }
    return run_transfer_loop(std::move(*session), std::move(open), config, events, diagnostics,
                             reconnect);
}

std::expected<void, Failure> upload_folder(const UploadConfig& config, EventSink& events) {
    StderrDiagnostics diagnostics;
    return upload_folder(config, events, SessionOptions{}, diagnostics);
}

}  // namespace orvane::transfer
