#include "transfer/remote_check.hpp"

#include <fmt/format.h>

namespace orvane::transfer {

namespace {

constexpr std::string_view kProbeFailed = "Verifica cartella remota fallita: ";

std::unexpected<Failure> unsupported_protocol() {
    return std::unexpected(Failure{Failure::Kind::invalid_request, "Protocollo non supportato."});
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
std::expected<bool, Failure> probe_over_ftp(const UploadConfig& config, bool secure,
                                            const FtpOptions& options,
                                            const std::function<void()>& before_probe) {
    auto session = open_ftp_session(config, secure, /*binary_mode=*/false, options);
    if (!session) {
        return std::unexpected(std::move(session.error()));
    }
    run(before_probe);
    auto reply = session->change_dir_reply(config.remote_path);
    session->close_session();
    if (!reply) {
        return std::unexpected(std::move(reply.error()).prefixed(kProbeFailed));
    }
    if (reply->code == 250) {
        return true;
    }
    if (reply->code == 550) {
        return false;
    }
    return std::unexpected(
        Failure{Failure::Kind::refused, std::string(kProbeFailed) + invalid_response(*reply)});
}

// Any attributes at all mean the path exists, whatever its kind; only the
// server's "no such file" means it does not.
std::expected<bool, Failure> probe_over_sftp(const UploadConfig& config, const SftpOptions& options,
                                             const std::function<void()>& before_probe) {
    auto session = open_sftp_session(config, options);
    if (!session) {
        return std::unexpected(std::move(session.error()));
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
    return std::unexpected(Failure{Failure::Kind::refused,
                                   std::string(kProbeFailed) + attributes.error().text,
                                   attributes.error().cause});
}

}  // namespace

std::expected<bool, Failure> check_remote_dir(const UploadConfig& config) {
    return check_remote_dir(config, SessionOptions{});
}

std::expected<bool, Failure> check_remote_dir(const UploadConfig& config,
                                              const SessionOptions& options,
                                              const std::function<void()>& before_probe) {
    if (!config.protocol) {
        return unsupported_protocol();
    }
    switch (*config.protocol) {
        case Protocol::ftp:
            return probe_over_ftp(config, /*secure=*/false, options.ftp, before_probe);
        case Protocol::ftps:
            return probe_over_ftp(config, /*secure=*/true, options.ftp, before_probe);
        case Protocol::sftp:
            return probe_over_sftp(config, options.sftp, before_probe);
    }
    return unsupported_protocol();
}

}  // namespace orvane::transfer
