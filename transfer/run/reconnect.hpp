#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/diagnostic_sink.hpp"
#include "common/failure.hpp"
#include "common/stop.hpp"
#include "transfer/session/transfer_session.hpp"

namespace orvane::transfer {

// How a run opens a new session when its connection is lost: one attempt
// after each wait, in order.
struct ReconnectPolicy {
    std::vector<std::chrono::milliseconds> waits{std::chrono::seconds(1), std::chrono::seconds(2),
                                                 std::chrono::seconds(4)};
};

// Opens a session the way the run's first one was opened (same options, same
// checks, same error texts).
using SessionOpener = std::function<std::expected<std::unique_ptr<TransferSession>, Failure>()>;

// Opens a session with `open`. When a stop was asked by the time it failed,
// the failure is the cancel ("Upload annullato."), whatever the step it cut
// short says: the one place where a failed open becomes the cancel.
std::expected<std::unique_ptr<TransferSession>, Failure> open_unless_stopped(
    const SessionOpener& open, const orvane::StopToken& stop);

// A session opened again, and on which attempt.
struct Reopened {
    std::unique_ptr<TransferSession> session;
    std::size_t attempt = 0;
};

// The one reconnect: an attempt to open after each wait of `policy`, until
// one opens. A stop request ends the wait at once and no attempt follows it
// (the failure is then the cancel); else the failure is the last attempt's.
std::expected<Reopened, Failure> reopen(const SessionOpener& open, const ReconnectPolicy& policy,
                                        const orvane::StopToken& stop);

// The session a run works on, replaced by a new one when its connection is
// lost. Without an opener it is never replaced.
class SessionSlot {
  public:
    explicit SessionSlot(TransferSession& only) : current_(&only) {}
    // A stop request ends the waits between attempts at once; no attempt
    // is made after it.
    SessionSlot(std::unique_ptr<TransferSession> first, SessionOpener opener,
                ReconnectPolicy policy, orvane::StopToken stop = {})
        : current_(first.get()),
          owned_(std::move(first)),
          opener_(std::move(opener)),
          policy_(std::move(policy)),
          stop_(std::move(stop)) {}

    TransferSession& session() { return *current_; }

    // True when the connection is lost and a new one may still be tried:
    // there is an opener and no earlier round of attempts has failed.
    bool can_reconnect() const;

    // True once a round of attempts has failed: the session left is one
    // whose every operation fails.
    bool gave_up() const { return gave_up_; }

    // Drops the lost session and opens a new one, waiting before each attempt
    // as the policy says. On success the new session takes its place. After a
    // round in which every attempt failed, every later operation fails as it
    // did on the lost connection, with its failure, and no later round is
    // tried. The outcome goes to `diagnostics` as one line.
    bool reconnect(DiagnosticSink& diagnostics);

  private:
    TransferSession* current_;
    std::unique_ptr<TransferSession> owned_;
    SessionOpener opener_;
    ReconnectPolicy policy_;
    orvane::StopToken stop_;
    bool gave_up_ = false;
};

}  // namespace orvane::transfer
