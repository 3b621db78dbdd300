#include "transfer/reconnect.hpp"

#include <thread>

#include <fmt/format.h>

namespace orvane::transfer {

namespace {

// What is left of a session whose connection could not be opened again:
// every operation fails as it did on the lost connection, with its text.
class LostSession final : public TransferSession {
  public:
    LostSession(SessionTraits traits, std::string cause)
        : traits_(traits), cause_(std::move(cause)) {}

    SessionTraits traits() const override { return traits_; }
    void ensure_remote_dirs(const std::vector<std::string>&) override {}
    std::expected<void, StoreFailure> store_file(const std::string&, LocalFile&) override {
        return std::unexpected(StoreFailure{StoreFailure::Cause::remote, cause_});
    }
    RemoteSize remote_file_size(const std::string&) override {
        return RemoteSize{RemoteSize::Kind::query_failed};
    }
    void close_session() override {}
    std::optional<std::string> lost_connection() const override { return cause_; }

  private:
    SessionTraits traits_;
    std::string cause_;
};

}  // namespace

bool SessionSlot::can_reconnect() const {
    return opener_ && !gave_up_ && current_->lost_connection().has_value();
}

bool SessionSlot::reconnect(const std::function<void(const std::string&)>& diagnose) {
    const std::string cause = current_->lost_connection().value_or("connection lost");
    const SessionTraits traits = current_->traits();
    // The old session goes first: a server that allows one session per
    // client (or is still serving the old one) must see it end.
    owned_.reset();
    current_ = nullptr;
    const std::size_t attempts = policy_.waits.size();
    std::string last_error = "no attempt made";
    for (std::size_t attempt = 1; attempt <= attempts; ++attempt) {
        std::this_thread::sleep_for(policy_.waits[attempt - 1]);
        auto opened = opener_();
        if (opened) {
            owned_ = std::move(*opened);
            current_ = owned_.get();
            diagnose(fmt::format("Connection lost ({}); re-established on attempt {} of {}", cause,
                                 attempt, attempts));
            return true;
        }
        last_error = opened.error();
    }
    gave_up_ = true;
    owned_ = std::make_unique<LostSession>(traits, cause);
    current_ = owned_.get();
    diagnose(fmt::format("Connection lost ({}); not re-established after {} attempts: {}", cause,
                         attempts, last_error));
    return false;
}

}  // namespace orvane::transfer
