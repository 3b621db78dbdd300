#include "transfer/jobs/open_session.hpp"

#include <memory>

#include "transfer/sftp/sftp_lanes.hpp"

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

SessionOptions with_stop(SessionOptions options, const orvane::StopToken& stop) {
    options.ftp.stop = stop;
    options.sftp.stop = stop;
    return options;
}

SessionSources sessions_for(const UploadConfig& config, SessionUse use,
                            const SessionOptions& options) {
    const SessionLogin login = login_of(config);
    switch (config.protocol.value()) {
        case Protocol::ftp:
        case Protocol::ftps: {
            SessionOpener open = [login, secure = config.protocol == Protocol::ftps,
                                  binary = use == SessionUse::upload, ftp = options.ftp] {
                return held(open_ftp_session(login, secure, binary, ftp));
            };
            return {open, open};
        }
        case Protocol::sftp: {
            SessionOpener open = [login, sftp = options.sftp] {
                return held(open_sftp_session(login, sftp));
            };
            if (config.connections > 1 && config.sftp_files_per_session > 1) {
                auto lanes = std::make_shared<SftpLaneSource>(login, options.sftp,
                                                              config.sftp_files_per_session);
                return {open, [lanes] { return lanes->open(); }};
            }
            return {open, open};
        }
    }
    return {};
}

}  // namespace orvane::transfer
