#pragma once

#include <expected>
#include <string>

#include "transfer/ftp_session.hpp"
#include "transfer/sftp_session.hpp"
#include "transfer/upload_config.hpp"

namespace orvane::transfer {

// The `check_remote_dir` command: logs in and tells whether `remote_path`
// exists on the server. Errors: an unknown protocol key or a session that
// could not be opened.
std::expected<bool, std::string> check_remote_dir(const UploadConfig& config);

// The same with the sessions' options (time limits, the FTP command observer).
std::expected<bool, std::string> check_remote_dir(const UploadConfig& config,
                                                  const FtpOptions& ftp_options,
                                                  const SftpOptions& sftp_options);

}  // namespace orvane::transfer
