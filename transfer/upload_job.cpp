#include "transfer/upload_job.hpp"

#include "transfer/ftp_session.hpp"

namespace orvane::transfer {

namespace {

std::expected<void, std::string> upload_over_ftp(const UploadConfig& config, EventSink& events,
                                                 bool secure, const ReconnectPolicy& reconnect) {
    SessionOpener open =
        [&config, secure]() -> std::expected<std::unique_ptr<TransferSession>, std::string> {
        auto session = open_ftp_session(config, secure, /*binary_mode=*/true);
        if (!session) {
            return std::unexpected(session.error());
        }
        return std::make_unique<FtpTransferSession>(std::move(*session));
    };
    return open_and_run_transfer_loop(open, config, events, reconnect);
}

}  // namespace

std::expected<void, std::string> open_and_run_transfer_loop(const SessionOpener& open,
                                                            const UploadConfig& config,
                                                            EventSink& events,
                                                            const ReconnectPolicy& policy) {
    auto first = open();
    if (!first) {
        return std::unexpected(first.error());
    }
    return run_transfer_loop(std::move(*first), open, config, events, policy);
}

std::expected<void, std::string> upload_folder(const UploadConfig& config, EventSink& events,
                                               const ReconnectPolicy& reconnect) {
    if (config.protocol == "ftps") {
        return do_upload_ftps(config, events, reconnect);
    }
    if (config.protocol == "sftp") {
        return do_upload_sftp(config, events, reconnect);
    }
    if (config.protocol == "ftp") {
        return do_upload_ftp(config, events, reconnect);
    }
    return std::unexpected(std::string("Protocollo non supportato. Usa FTP, FTPS o SFTP."));
}

std::expected<void, std::string> do_upload_ftp(const UploadConfig& config, EventSink& events,
                                               const ReconnectPolicy& reconnect) {
    return upload_over_ftp(config, events, /*secure=*/false, reconnect);
}

std::expected<void, std::string> do_upload_ftps(const UploadConfig& config, EventSink& events,
                                                const ReconnectPolicy& reconnect) {
    return upload_over_ftp(config, events, /*secure=*/true, reconnect);
}

}  // namespace orvane::transfer
