/*
 * Passes events, notes and the ending to the report under one mutex, which also guards the tally
 * and the start time, so the report always sees a tally that already includes its event.
 */
#include "tools/cli/deploy_sink.hpp"

namespace orvane::cli {

void DeploySink::emit(std::string_view event, std::string payload_json) noexcept {
    try {
        // Parsed before locking to keep the lock short; malformed text gives a discarded value
        // instead of throwing.
        const auto payload = nlohmann::json::parse(payload_json, nullptr, false);
        std::lock_guard lock(mutex_);
        tally_.observe(event, payload);
        report_.event(event, payload_json, tally_, elapsed_locked());
    } catch (...) {
        // An event that cannot be shown is dropped; the run goes on.
    }
}

void DeploySink::start_clock() {
    std::lock_guard lock(mutex_);
    started_ = std::chrono::steady_clock::now();
}

void DeploySink::note(std::string_view line) {
    std::lock_guard lock(mutex_);
    report_.note(line);
}

void DeploySink::diagnostic(std::string_view line) {
    std::lock_guard lock(mutex_);
    report_.diagnostic(line);
}

void DeploySink::finish(Outcome outcome) {
    std::lock_guard lock(mutex_);
    outcome.elapsed = elapsed_locked();
    report_.finished(tally_, outcome);
}

// Returns a copy, which stays consistent after the lock is released.
RunTally DeploySink::tally() const {
    std::lock_guard lock(mutex_);
    return tally_;
}

std::chrono::milliseconds DeploySink::elapsed_locked() const {
    // The caller must hold `mutex_`. Before the clock starts, elapsed time is zero.
    if (!started_) {
        return std::chrono::milliseconds{0};
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 *started_);
}

}  // namespace orvane::cli
