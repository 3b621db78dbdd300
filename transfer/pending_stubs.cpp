// Placeholders so the tree links while the sessions are being written.
// Each is removed by the change that implements it.
#include "transfer/remote_check.hpp"
#include "transfer/upload_job.hpp"

namespace orvane::transfer {

std::expected<void, std::string> do_upload_sftp(const UploadConfig&, EventSink&) {
    return std::unexpected(std::string("not implemented yet"));
}

std::expected<bool, std::string> check_remote_dir(const UploadConfig&) {
    return std::unexpected(std::string("not implemented yet"));
}

}  // namespace orvane::transfer
