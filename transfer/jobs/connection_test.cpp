#include "transfer/jobs/connection_test.hpp"

#include "transfer/jobs/remote_check.hpp"
#include "transfer/jobs/upload_job.hpp"

namespace orvane::transfer {

ConnectionTestResult test_connection(const UploadConfig& config, FtpOptions ftp_options,
                                     SftpOptions sftp_options) {
    ConnectionTestResult result;
    ftp_options.report = &result.report;
    sftp_options.report = &result.report;
    auto exists =
        check_remote_dir(config, SessionOptions{std::move(ftp_options), std::move(sftp_options)});
    if (exists) {
        result.ok = true;
        result.path_exists = *exists;
        result.report = {};
    } else {
        result.error = std::move(exists.error().text);
        result.error_kind = exists.error().error_kind();
    }
    return result;
}

}  // namespace orvane::transfer
