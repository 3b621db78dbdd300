#pragma once

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace orvane::secrets {

// Cancels a GCancellable once a limit has passed, unless it is destroyed
// first. libsecret's blocking calls turn a private main loop of their own,
// in which no timer of ours can be put, and may wait on D-Bus for as long as
// a peer keeps silent; each takes a cancellable, and a cancel from another
// thread ends the call at once.
class CancelTimer {
  public:
    // `cancellable` must outlive the timer.
    CancelTimer(GCancellable* cancellable, std::chrono::milliseconds limit);
    CancelTimer(const CancelTimer&) = delete;
    CancelTimer& operator=(const CancelTimer&) = delete;
    ~CancelTimer();

    // Whether the limit passed and the cancellable was cancelled.
    bool fired() const noexcept { return fired_.load(); }

  private:
    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
    std::atomic<bool> fired_{false};
    std::thread thread_;  // last: starts once the rest is set up
};

}  // namespace orvane::secrets
