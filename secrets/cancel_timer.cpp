/*
 * Runs one thread per timer, which sleeps until the deadline passes and then cancels, or until the
 * destructor wakes it and joins it.
 */
#include "secrets/cancel_timer.hpp"

namespace orvane::secrets {

CancelTimer::CancelTimer(GCancellable* cancellable, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    thread_ = std::thread([this, cancellable, deadline] {
        std::unique_lock lock(mutex_);
        if (!finished_.wait_until(lock, deadline, [this] { return done_; })) {
            // Set before the cancel, so that a caller whose call it ends already finds fired()
            // true.
            fired_ = true;
            g_cancellable_cancel(cancellable);
        }
    });
}

CancelTimer::~CancelTimer() {
    {
        std::lock_guard lock(mutex_);
        // Changed under the mutex, or the thread could miss the wake-up between testing `done_`
        // and sleeping.
        done_ = true;
    }
    finished_.notify_one();
    thread_.join();
}

}  // namespace orvane::secrets
