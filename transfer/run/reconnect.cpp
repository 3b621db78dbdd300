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

}  // namespace

std::expected<std::unique_ptr<TransferSession>, Failure> open_unless_stopped(
    const SessionOpener& open, const orvane::StopToken& stop) {
    auto opened = open();
    // The connection cut by a stop request fails as any cut connection
    // would; the user asked for it.
    if (!opened && stop.stop_requested()) {
        return std::unexpected(cancelled_failure());
    }
    return opened;
}

std::expected<Reopened, Failure> reopen(const SessionOpener& open, const ReconnectPolicy& policy,
                                        const orvane::StopToken& stop) {
    Failure last{Failure::Kind::connection_lost, "no attempt made"};
    for (std::size_t attempt = 1; attempt <= policy.waits.size(); ++attempt) {
        if (stop.wait_for_stop(policy.waits[attempt - 1])) {
            return std::unexpected(cancelled_failure());
        }
        auto opened = open_unless_stopped(open, stop);
        if (opened) {
            return Reopened{std::move(*opened), attempt};
        }
        last = std::move(opened.error());
    }
    return std::unexpected(std::move(last));
}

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
    auto reopened = reopen(opener_, policy_, stop_);
    if (reopened) {
        owned_ = std::move(reopened->session);
        current_ = owned_.get();
        diagnostics.line(fmt::format("Connection lost ({}); re-established on attempt {} of {}",
                                     cause.text, reopened->attempt, attempts));
        return true;
    }
    gave_up_ = true;
    owned_ = std::make_unique<LostSession>(traits, cause);
    current_ = owned_.get();
    diagnostics.line(fmt::format("Connection lost ({}); not re-established after {} attempts: {}",
                                 cause.text, attempts, reopened.error().text));
    return false;
}

}  // namespace orvane::transfer
