/*
 * Turns a request into a callable that opens a session of the right protocol, behind the common
 * TransferSession interface. The callable holds copies of the login and options, so it does not
 * depend on the config it was made from.
 */
#include "transfer/jobs/open_session.hpp"

#include <memory>

namespace orvane::transfer {

namespace {

template <typename Session>
std::expected<std::unique_ptr<TransferSession>, Failure> held(
    std::expected<Session, Failure> opened) {
    if (!opened) {
        return std::unexpected(std::move(opened.error()));
    }
    return std::make_unique<Session>(std::move(*opened));
}

}  // namespace

// Works on its own copy of the options; a stop already set in them is replaced.
SessionOptions with_stop(SessionOptions options, const orvane::StopToken& stop) {
    options.ftp.stop = stop;
    options.sftp.stop = stop;
    return options;
}

SessionOpener session_opener(const UploadConfig& config, SessionUse use,
                             const SessionOptions& options) {
    const SessionLogin login = login_of(config);
    // value() throws when no protocol is set, so callers check that first, as check_remote_dir
    // does.
    switch (config.protocol.value()) {
        case Protocol::ftp:
        case Protocol::ftps: {
            FtpOptions ftp = options.ftp;
            ftp.charset = config.charset;
            return [login, secure = config.protocol == Protocol::ftps,
                    binary = use == SessionUse::upload,
                    ftp] { return held(open_ftp_session(login, secure, binary, ftp)); };
        }
        case Protocol::sftp:
            return [login, sftp = options.sftp] { return held(open_sftp_session(login, sftp)); };
    }
    return {};
}

}  // namespace orvane::transfer
