#include "transfer/jobs/remote_check.hpp"

#include <thread>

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

// One probe on a session of its own. `opened` is false when the session
// could not be opened; `dropped` tells that its connection went while the
// path was being probed, so that another session may get the answer.
struct Probe {
    std::expected<bool, Failure> answer;
    bool opened = true;
    bool dropped = false;
};

// A dropped connection, not a server that stopped answering: waiting for a
// silent server once is long enough.
bool dropped(const std::optional<Failure>& loss) {
    return loss && loss->kind != Failure::Kind::timeout;
}

Probe not_opened(Failure failure) {
    return {std::unexpected(std::move(failure)), /*opened=*/false};
}

// Logs in, asks to enter the folder and says goodbye. 250 means the folder
// exists and 550 that it cannot be entered (missing, a file, or not allowed:
// FTP does not tell these apart). Any other reply, or none, leaves the
// question open. Alone, the check sets no transfer type; a session that may
// go to `handover` is put in binary mode for its upload, and goes there
// instead of saying goodbye once the server answered.
Probe probe_over_ftp(const UploadConfig& config, bool secure, const FtpOptions& options,
                     const std::function<void()>& before_probe, SessionHandover* handover) {
    auto session = open_ftp_session(config, secure, /*binary_mode=*/handover != nullptr, options);
    if (!session) {
        return not_opened(std::move(session.error()));
    }
    run(before_probe);
    auto reply = session->change_dir_reply(config.remote_path);
    const bool answered = reply && (reply->code == 250 || reply->code == 550);
    bool lost = false;
    if (answered && handover != nullptr && !session->connection_loss()) {
        handover->keep(config, std::make_unique<FtpSession>(std::move(*session)));
    } else {
        // A server that drops the connection as it answers (vsftpd's "500
        // OOPS" when its session process dies) leaves QUIT unanswered: its
        // reply was no answer to the question either.
        lost = dropped(session->quit());
    }
    if (!reply) {
        return {std::unexpected(std::move(reply.error()).prefixed(kProbeFailed)), true, lost};
    }
    if (reply->code == 250) {
        return {true};
    }
    if (reply->code == 550) {
        return {false};
    }
    return {std::unexpected(Failure{Failure::Kind::refused,
                                    std::string(kProbeFailed) + invalid_response(*reply)}),
            true, lost};
}

// Any attributes at all mean the path exists, whatever its kind; only the
// server's "no such file" means it does not. A session that answered goes to
// `handover` when there is one, else it is closed.
Probe probe_over_sftp(const UploadConfig& config, const SftpOptions& options,
                      const std::function<void()>& before_probe, SessionHandover* handover) {
    auto session = open_sftp_session(config, options);
    if (!session) {
        return not_opened(std::move(session.error()));
    }
    run(before_probe);
    auto attributes = session->query_remote_attributes(config.remote_path);
    const bool lost = dropped(session->connection_loss());
    const bool answered = attributes || attributes.error().kind == Failure::Kind::not_found;
    if (answered && handover != nullptr) {
        handover->keep(config, std::make_unique<SftpSession>(std::move(*session)));
    } else {
        session->close_session();
    }
    if (attributes) {
        return {true};
    }
    if (attributes.error().kind == Failure::Kind::not_found) {
        return {false};
    }
    return {std::unexpected(Failure{Failure::Kind::refused,
                                    std::string(kProbeFailed) + attributes.error().text,
                                    attributes.error().error_kind()}),
            true, lost};
}

Probe probe_once(const UploadConfig& config, const SessionOptions& options,
                 const std::function<void()>& before_probe, SessionHandover* handover) {
    switch (*config.protocol) {
        case Protocol::ftp:
            return probe_over_ftp(config, /*secure=*/false, options.ftp, before_probe, handover);
        case Protocol::ftps:
            return probe_over_ftp(config, /*secure=*/true, options.ftp, before_probe, handover);
        case Protocol::sftp:
            return probe_over_sftp(config, options.sftp, before_probe, handover);
    }
    return {unsupported_protocol(), false};
}

}  // namespace

std::expected<bool, Failure> check_remote_dir(const UploadConfig& config) {
    return check_remote_dir(config, SessionOptions{});
}

std::expected<bool, Failure> check_remote_dir(const UploadConfig& config,
                                              SessionHandover& handover) {
    return check_remote_dir(config, SessionOptions{}, {}, {},
                            SessionHandover::takes_part(config) ? &handover : nullptr);
}

std::expected<bool, Failure> check_remote_dir(const UploadConfig& config,
                                              const SessionOptions& options,
                                              const std::function<void()>& before_probe,
                                              const ReconnectPolicy& policy,
                                              SessionHandover* handover) {
    if (!config.protocol) {
        return unsupported_protocol();
    }
    Probe probe = probe_once(config, options, before_probe, handover);
    if (!probe.dropped) {
        return std::move(probe.answer);
    }
    // The connection went during the probe: one more probe on a new session,
    // opened as an upload opens one again (an attempt after each wait, until
    // one opens). If that one drops too, its failure is the answer.
    for (const auto wait : policy.waits) {
        std::this_thread::sleep_for(wait);
        probe = probe_once(config, options, before_probe, handover);
        if (probe.opened) {
            break;
        }
    }
    return std::move(probe.answer);
}

}  // namespace orvane::transfer
