#include "transfer/sftp_session.hpp"
#include "transfer/upload_job.hpp"

namespace orvane::transfer {

std::expected<void, Failure> upload_over_sftp(const UploadConfig& config, EventSink& events,
                                              const SftpOptions& options) {
    auto session = open_sftp_session(config, options);
    if (!session) {
        return std::unexpected(session.error());
    }
    return run_transfer_loop(*session, config, events);
}

std::expected<void, std::string> do_upload_sftp(const UploadConfig& config, EventSink& events) {
    if (auto done = upload_over_sftp(config, events, SftpOptions{}); !done) {
        return std::unexpected(std::move(done.error().text));
    }
    return {};
}

}  // namespace orvane::transfer
