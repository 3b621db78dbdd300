#pragma once

// A stop request shared between the one who asks (the dispatcher, a signal
// watcher) and the job that must stop: the token is asked between steps, a
// callback cuts a wait short, and a pause can end early. The standard library
// has the same idea in <stop_token>, which libc++ 16 does not ship.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace orvane {

namespace stop_detail {

struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false;
    std::list<std::function<void()>> callbacks;
};

}  // namespace stop_detail

// The asking side's view of a stop request. A default token can never be
// stopped.
class StopToken {
  public:
    StopToken() = default;

    // Whether a stop can ever be requested (false for a default token).
    bool stop_possible() const noexcept { return state_ != nullptr; }

    bool stop_requested() const noexcept {
        if (!state_) {
            return false;
        }
        std::lock_guard lock(state_->mutex);
        return state_->stopped;
    }

    // Waits `pause`, or less when the stop is requested: true when it was.
    bool wait_for_stop(std::chrono::milliseconds pause) const {
        if (!state_) {
            std::this_thread::sleep_for(pause);
            return false;
        }
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, pause, [this] { return state_->stopped; });
    }

  private:
    friend class StopSource;
    friend class StopCallback;
    explicit StopToken(std::shared_ptr<stop_detail::State> state) : state_(std::move(state)) {}
    std::shared_ptr<stop_detail::State> state_;
};

// The side that may ask for the stop.
class StopSource {
  public:
    StopSource() : state_(std::make_shared<stop_detail::State>()) {}

    StopToken get_token() const { return StopToken(state_); }

    bool stop_requested() const noexcept { return get_token().stop_requested(); }

    // Asks once; the callbacks run here, each once. False when it was asked before.
    bool request_stop() {
        std::lock_guard lock(state_->mutex);
        if (state_->stopped) {
            return false;
        }
        state_->stopped = true;
        // Under the lock: a callback being destroyed waits until these are done.
        for (auto& callback : state_->callbacks) {
            callback();
        }
        state_->changed.notify_all();
        return true;
    }

  private:
    std::shared_ptr<stop_detail::State> state_;
};

// While it lives, a stop request runs `action` (at once when the stop was
// requested before). Its destructor waits for an action already running, so
// whatever the action touches may go right after it.
class StopCallback {
  public:
    template <typename Action>
    StopCallback(const StopToken& token, Action action) : state_(token.state_) {
        if (!state_) {
            return;
        }
        std::lock_guard lock(state_->mutex);
        if (state_->stopped) {
            action();
            state_.reset();
            return;
        }
        entry_ = state_->callbacks.emplace(state_->callbacks.end(), std::move(action));
    }

    ~StopCallback() { release(); }

    // From here on a stop request does not run the action; one already
    // running is waited for.
    void release() {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            state_->callbacks.erase(entry_);
        }
        state_.reset();
    }

    StopCallback(const StopCallback&) = delete;
    StopCallback& operator=(const StopCallback&) = delete;

  private:
    std::shared_ptr<stop_detail::State> state_;
    std::list<std::function<void()>>::iterator entry_;
};

}  // namespace orvane
