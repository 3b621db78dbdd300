#include "transfer/remote_check.hpp"

namespace orvane::transfer {

namespace {

// Logs in without setting a transfer type, asks to enter the folder and says
// goodbye. Only a 250 to CWD means the folder exists; a file cannot be
// entered, so it answers false.
std::expected<bool, std::string> probe_over_ftp(const UploadConfig& config, bool secure,
                                                const FtpOptions& options) {
    auto session = open_ftp_session(config, secure, /*binary_mode=*/false, options);
    if (!session) {
        return std::unexpected(session.error());
    }
    const bool exists = session->change_dir(config.remote_path);
    session->quit();
    return exists;
}

// Any attributes at all mean the path exists, whatever its kind.
std::expected<bool, std::string> probe_over_sftp(const UploadConfig& config,
                                                 const SftpOptions& options) {
    auto session = open_sftp_session(config, options);
    if (!session) {
        return std::unexpected(session.error());
    }
    const bool exists = session->query_remote_attributes(config.remote_path).has_value();
    session->close_session();
    return exists;
}

}  // namespace

std::expected<bool, std::string> check_remote_dir(const UploadConfig& config) {
    return check_remote_dir(config, FtpOptions{}, SftpOptions{});
}

std::expected<bool, std::string> check_remote_dir(const UploadConfig& config,
                                                  const FtpOptions& ftp_options,
                                                  const SftpOptions& sftp_options) {
    if (config.protocol == "ftp") {
        return probe_over_ftp(config, /*secure=*/false, ftp_options);
    }
    if (config.protocol == "ftps") {
        return probe_over_ftp(config, /*secure=*/true, ftp_options);
    }
    if (config.protocol == "sftp") {
        return probe_over_sftp(config, sftp_options);
    }
    return std::unexpected(std::string("Protocollo non supportato."));
}

}  // namespace orvane::transfer
