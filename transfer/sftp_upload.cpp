#include "transfer/sftp_session.hpp"
#include "transfer/upload_job.hpp"

namespace orvane::transfer {

std::expected<void, std::string> do_upload_sftp(const UploadConfig& config, EventSink& events) {
    auto session = open_sftp_session(config);
    if (!session) {
        return std::unexpected(session.error());
    }
    return run_transfer_loop(*session, config, events);
}

}  // namespace orvane::transfer
