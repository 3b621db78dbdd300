/*
 * Captures what commands send out, so that a test can look at it afterwards: one class stores
 * emitted events, the other stores answers. Both store under a mutex, since an event or answer may
 * come from another thread than the one that reads it. The answer box hands out a responder that
 * writes back into it, and the helper at the end joins box and dispatch for commands that answer
 * before dispatch returns.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"
#include "common/event_sink.hpp"

namespace orvane::testing_support {

class RecordingSink : public EventSink {
  public:
    void emit(std::string_view event, std::string payload_json) noexcept override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(event), std::move(payload_json));
    }
    std::vector<std::pair<std::string, std::string>> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> events_;
};

// Collects every answer given to one call, with the thread that gave it.
class AnswerBox {
  public:
    // The responder holds a plain pointer to this box, so the box must outlive each copy that may
    // still be called.
    commands::Responder responder() {
        return [this](commands::Answer answer) {
            std::lock_guard lock(mutex_);
            answers_.push_back(std::move(answer));
            threads_.push_back(std::this_thread::get_id());
            changed_.notify_all();
        };
    }
    // An answer that came before the call returns true at once, as the predicate is tested before
    // sleeping.
    bool wait_for_answer(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return !answers_.empty(); });
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return answers_.size();
    }
    // Throws std::out_of_range while there is no answer, so wait or check the count first.
    commands::Answer first() {
        std::lock_guard lock(mutex_);
        return answers_.at(0);
    }
    std::thread::id answering_thread() {
        std::lock_guard lock(mutex_);
        return threads_.at(0);
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<commands::Answer> answers_;
    std::vector<std::thread::id> threads_;
};

// Runs an inline command and returns its one answer.
inline commands::Answer call(commands::Dispatcher& dispatcher, std::string_view command,
                             const nlohmann::json& args = nlohmann::json::object()) {
    AnswerBox box;
    dispatcher.dispatch(command, args, box.responder());
    if (box.count() != 1) {
        return std::unexpected(
            Failure{Failure::Kind::internal, "answered " + std::to_string(box.count()) + " times"});
    }
    return box.first();
}

}  // namespace orvane::testing_support
