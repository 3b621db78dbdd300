/*
 * Hands the transfer loop a callable that opens an SFTP session, together with the reconnect
 * policy.
 */
#include "transfer/sftp_session.hpp"
#include "transfer/upload_job.hpp"

namespace orvane::transfer {

std::expected<void, std::string> upload_over_sftp(const UploadConfig& config, EventSink& events,
                                                  const SftpOptions& options,
                                                  const ReconnectPolicy& reconnect) {
    // Each call opens a new session. The config and options are captured by reference, so no copy
    // of this callable may be used after the function returns.
    SessionOpener open =
        [&config, &options]() -> std::expected<std::unique_ptr<TransferSession>, std::string> {
        auto session = open_sftp_session(config, options);
        if (!session) {
            return std::unexpected(session.error());
        }
        return std::make_unique<SftpSession>(std::move(*session));
    };
    return open_and_run_transfer_loop(open, config, events, reconnect);
}

std::expected<void, std::string> do_upload_sftp(const UploadConfig& config, EventSink& events,
                                                const ReconnectPolicy& reconnect) {
    // The temporary options live until this full expression ends, so they outlast the run.
    return upload_over_sftp(config, events, SftpOptions{}, reconnect);
}

}  // namespace orvane::transfer
