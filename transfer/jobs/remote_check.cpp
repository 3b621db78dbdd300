#include "transfer/jobs/remote_check.hpp"

#include <utility>

namespace orvane::transfer {

namespace {

constexpr std::string_view kProbeFailed = "Verifica cartella remota fallita: ";

std::unexpected<Failure> unsupported_protocol() {
    return std::unexpected(Failure{Failure::Kind::invalid_request, "Protocollo non supportato."});
}

// The answer of one probe; `dropped` tells that the connection went while the
// path was being probed, so that another session may get the answer.
struct Probe {
    std::expected<bool, Failure> answer;
    bool dropped = false;
};

// A dropped connection, not a server that stopped answering: waiting for a
// silent server once is long enough.
bool dropped(const std::optional<Failure>& loss) {
    return loss && loss->kind != Failure::Kind::timeout;
}

// Asks `session` whether the path is there (TransferSession::probe_folder).
// A session that answered goes to `handover` when there is one; any other
// says goodbye.
Probe probe(std::unique_ptr<TransferSession> session, const UploadConfig& config,
            const std::function<void()>& before_probe, SessionHandover* handover) {
    if (before_probe) {
        before_probe();
    }
    auto answer = session->probe_folder(config.remote_path);
    bool lost = false;
    if (answer && handover != nullptr && !session->connection_loss()) {
        handover->keep(config, std::move(session));
    } else {
        // A server that drops the connection as it answers (vsftpd's "500
        // OOPS" when its session process dies) leaves QUIT unanswered: its
        // reply was no answer to the question either.
        lost = dropped(session->close_telling_loss());
    }
    if (!answer) {
        return {std::unexpected(std::move(answer.error()).prefixed(kProbeFailed)), lost};
    }
    return {*answer};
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
                                              SessionHandover* handover,
                                              const orvane::StopToken& stop) {
    if (!config.protocol) {
        return unsupported_protocol();
    }
    // Alone, the check sets no transfer type; a session that may go to
    // `handover` is made ready for its upload.
    const SessionOpener open =
        session_opener(config, handover != nullptr ? SessionUse::upload : SessionUse::check,
                       with_stop(options, stop));
    auto session = open_unless_stopped(open, stop);
    if (!session) {
        return std::unexpected(std::move(session.error()));
    }
    Probe asked = probe(std::move(*session), config, before_probe, handover);
    if (!asked.dropped || policy.waits.empty()) {
        return std::move(asked.answer);
    }
    // The connection went during the probe: one more probe on a new session,
    // opened as an upload opens one again. If that one drops too, its failure
    // is the answer.
    auto reopened = reopen(open, policy, stop);
    if (!reopened) {
        return std::unexpected(std::move(reopened.error()));
    }
    return probe(std::move(reopened->session), config, before_probe, handover).answer;
}

}  // namespace orvane::transfer
