#include "transfer/upload_job.hpp"

#include "transfer/ftp_session.hpp"

namespace orvane::transfer {

namespace {

std::expected<void, std::string> upload_over_ftp(const UploadConfig& config, EventSink& events,
                                                 bool secure) {
    auto session = open_ftp_session(config, secure, /*binary_mode=*/true);
    if (!session) {
        return std::unexpected(std::move(session.error().text));
    }
    FtpTransferSession transfer(std::move(*session));
    if (auto done = run_transfer_loop(transfer, config, events); !done) {
        return std::unexpected(std::move(done.error().text));
    }
    return {};
}

}  // namespace

std::expected<void, std::string> upload_folder(const UploadConfig& config, EventSink& events) {
    if (config.protocol == "ftps") {
        return do_upload_ftps(config, events);
    }
    if (config.protocol == "sftp") {
        return do_upload_sftp(config, events);
    }
    if (config.protocol == "ftp") {
        return do_upload_ftp(config, events);
    }
    return std::unexpected(std::string("Protocollo non supportato. Usa FTP, FTPS o SFTP."));
}

std::expected<void, std::string> do_upload_ftp(const UploadConfig& config, EventSink& events) {
    return upload_over_ftp(config, events, /*secure=*/false);
}

std::expected<void, std::string> do_upload_ftps(const UploadConfig& config, EventSink& events) {
    return upload_over_ftp(config, events, /*secure=*/true);
}

}  // namespace orvane::transfer
