#pragma once

#include <string>

#include "common/error_kind.hpp"
#include "transfer/ftp/ftp_session.hpp"
#include "transfer/session/connection_report.hpp"
#include "transfer/session/upload_config.hpp"
#include "transfer/sftp/sftp_session.hpp"

namespace orvane::transfer {

// The outcome of `test_connection`: logged in and `remote_path` looked at, or
// the text the remote check would answer, with what the user can act on.
struct ConnectionTestResult {
    bool ok = false;
    bool path_exists = false;                   // when ok
    std::string error;                          // when not ok
    ErrorKind error_kind = ErrorKind::unknown;  // when not ok: what the page explains
    ConnectionReport report;  // when not ok: a certificate, a host key, the other protocol
};

// The `test_connection` command: the remote folder check of `remote_path`
// (the base path), with the reasons behind a refusal kept.
ConnectionTestResult test_connection(const UploadConfig& config, FtpOptions ftp_options = {},
                                     SftpOptions sftp_options = {});

}  // namespace orvane::transfer
