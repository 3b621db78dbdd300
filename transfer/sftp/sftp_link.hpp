#pragma once

// An SSH connection logged in and ready for channels, before SFTP starts on
// it. Internal to the SFTP session code.

#include <expected>

#include "common/failure.hpp"
#include "common/unique_fd.hpp"
#include "transfer/session/upload_config.hpp"
#include "transfer/sftp/sftp_handles.hpp"
#include "transfer/sftp/sftp_options.hpp"

namespace orvane::transfer::sftp {

// Declared in this order so that the session is freed before its socket closes.
struct SshLink {
    UniqueFd socket;
    SessionPtr session;  // blocking mode, its wait limited to the request limit
};

// The steps of open_sftp_session up to and including the login (each wait
// limited to request_timeout), with its
// texts and kinds; a stop request gives the cancelled failure.
std::expected<SshLink, Failure> open_ssh_link(const UploadConfig& config,
                                              const SftpOptions& options);

}  // namespace orvane::transfer::sftp
