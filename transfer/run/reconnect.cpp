#include "transfer/run/reconnect.hpp"

#include <mutex>
#include <string>

#include <fmt/format.h>

#include "common/cancelled.hpp"

namespace orvane::transfer {

namespace {

// What is left of a session whose connection could not be opened again:
// every operation fails as it did on the lost connection.
class LostSession final : public TransferSession {
  public:
    LostSession(SessionTraits traits, Failure cause) : traits_(traits), cause_(std::move(cause)) {}

    SessionTraits traits() const override { return traits_; }
    void ensure_remote_dirs(const std::vector<std::string>&) override {}
    std::expected<void, Failure> store_file(const std::string&, LocalFile&) override {
        return std::unexpected(cause_);
    }
    std::optional<std::string> check_stored_size(const std::string&, const std::string&,
                                                 std::uint64_t) override {
        return std::nullopt;
    }
    std::expected<void, Failure> remove_file(const std::string&) override {
        return std::unexpected(cause_);
    }
    void close_session() override {}
    std::optional<Failure> connection_loss() const override { return cause_; }

  private:
    SessionTraits traits_;
    Failure cause_;
};

// Waits `pause`, or less when `stop` is requested: false then.
bool wait_unless_stopped(std::chrono::milliseconds pause, const orvane::StopToken& stop) {
    return !stop.wait_for_stop(pause);
}

}  // namespace

bool SessionSlot::can_reconnect() const {
    return opener_ && !gave_up_ && current_->connection_loss().has_value();
}

bool SessionSlot::reconnect(DiagnosticSink& diagnostics) {
    const Failure cause = current_->connection_loss().value_or(
        Failure{Failure::Kind::connection_lost, "connection lost"});
    const SessionTraits traits = current_->traits();
    // The old session goes first: a server that allows one session per
    // client (or is still serving the old one) must see it end.
    owned_.reset();
    current_ = nullptr;
    const std::size_t attempts = policy_.waits.size();
    std::string last_error = "no attempt made";
    for (std::size_t attempt = 1; attempt <= attempts; ++attempt) {
        if (!wait_unless_stopped(policy_.waits[attempt - 1], stop_)) {
            last_error = kUploadCancelled;
            break;
        }
        auto opened = opener_();
        if (opened) {
            owned_ = std::move(*opened);
            current_ = owned_.get();
            diagnostics.line(fmt::format("Connection lost ({}); re-established on attempt {} of {}",
                                         cause.text, attempt, attempts));
            return true;
        }
        last_error = std::move(opened.error().text);
    }
    gave_up_ = true;
    owned_ = std::make_unique<LostSession>(traits, cause);
    current_ = owned_.get();
    diagnostics.line(fmt::format("Connection lost ({}); not re-established after {} attempts: {}",
                                 cause.text, attempts, last_error));
    return false;
}

}  // namespace orvane::transfer
