#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "common/unique_fd.hpp"

namespace orvane::cli {

// SIGINT and SIGTERM as the user's stop request. The handler only writes one
// byte into a pipe (async-signal-safe); a watcher thread reads it and runs the
// action the program set (asking the dispatcher to cancel). A second signal,
// with the handler reset, ends the process at once.
class SignalStop {
  public:
    SignalStop();
    ~SignalStop();
    SignalStop(const SignalStop&) = delete;
    SignalStop& operator=(const SignalStop&) = delete;

    // Runs `action` on the watcher thread at the first signal, or at once
    // (on this thread) when it has come already.
    void on_stop(std::function<void()> action);

    bool signalled() const { return signalled_.load(); }

    // Readable from the first signal on, for a wait that also watches other
    // descriptors (a password typed on the terminal); -1 without handlers.
    int stopped_fd() const { return stopped_read_.get(); }

  private:
    static void on_signal(int);
    void watch();

    // The handler's only state: lock-free, so reading it there is safe.
    static inline std::atomic<int> write_end_{-1};
    static_assert(std::atomic<int>::is_always_lock_free);
    UniqueFd read_fd_;
    UniqueFd write_fd_;
    UniqueFd stopped_read_;
    UniqueFd stopped_write_;
    std::atomic<bool> signalled_{false};
    std::mutex mutex_;
    std::function<void()> action_;
    std::thread watcher_;
};

}  // namespace orvane::cli
