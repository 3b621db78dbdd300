#include "transfer/remote_check.hpp"

#include <fmt/format.h>

namespace orvane::transfer {

namespace {

std::unexpected<std::string> probe_failed(const std::string& detail) {
    return std::unexpected(fmt::format("Verifica cartella remota fallita: {}", detail));
}

void run(const std::function<void()>& hook) {
    if (hook) {
        hook();
    }
}

// Logs in without setting a transfer type, asks to enter the folder and says
// goodbye. 250 means the folder exists and 550 that it cannot be entered
// (missing, a file, or not allowed: FTP does not tell these apart). Any other
// reply, or none, leaves the question open.
std::expected<bool, std::string> probe_over_ftp(const UploadConfig& config, bool secure,
                                                const FtpOptions& options,
                                                const std::function<void()>& before_probe) {
    auto session = open_ftp_session(config, secure, /*binary_mode=*/false, options);
    if (!session) {
        return std::unexpected(std::move(session.error().text));
    }
    run(before_probe);
    auto reply = session->change_dir_reply(config.remote_path);
    session->close_session();
    if (!reply) {
        return probe_failed(reply.error().text);
    }
    if (reply->code == 250) {
        return true;
    }
    if (reply->code == 550) {
        return false;
    }
    return probe_failed(invalid_response(*reply));
}

// Any attributes at all mean the path exists, whatever its kind; only the
// server's "no such file" means it does not.
std::expected<bool, std::string> probe_over_sftp(const UploadConfig& config,
                                                 const SftpOptions& options,
                                                 const std::function<void()>& before_probe) {
    auto session = open_sftp_session(config, options);
    if (!session) {
        return std::unexpected(std::move(session.error().text));
    }
    run(before_probe);
    auto attributes = session->query_remote_attributes(config.remote_path);
    session->close_session();
    if (attributes) {
        return true;
    }
    if (attributes.error().kind == RemoteQueryFailure::Kind::no_such_file) {
        return false;
    }
    return probe_failed(attributes.error().text);
}

}  // namespace

std::expected<bool, std::string> check_remote_dir(const UploadConfig& config) {
    return check_remote_dir(config, SessionOptions{});
}

std::expected<bool, std::string> check_remote_dir(const UploadConfig& config,
                                                  const SessionOptions& options,
                                                  const std::function<void()>& before_probe) {
    if (!config.protocol) {
        return std::unexpected(std::string("Protocollo non supportato."));
    }
    switch (*config.protocol) {
        case Protocol::ftp:
            return probe_over_ftp(config, /*secure=*/false, options.ftp, before_probe);
        case Protocol::ftps:
            return probe_over_ftp(config, /*secure=*/true, options.ftp, before_probe);
        case Protocol::sftp:
            return probe_over_sftp(config, options.sftp, before_probe);
    }
    return std::unexpected(std::string("Protocollo non supportato."));
}

}  // namespace orvane::transfer
