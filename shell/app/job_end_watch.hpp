#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/event_sink.hpp"
#include "shell/app/page_language.hpp"

namespace orvane::app {

// How an upload ended, for a desktop notification.
struct JobEnd {
    enum class How { complete, complete_with_errors, cancelled };
    using Language = PageLanguage;  // the page's, when the run ended
    How how;
    Language language = Language::it;
    std::uint32_t files = 0;      // files reported (complete: all of them)
    std::uint32_t total = 0;      // files in the run
    std::uint32_t errors = 0;     // files reported with an error
    std::uint32_t unchanged = 0;  // files an update run left as they were
    std::chrono::steady_clock::duration took{};
};

// The notification's text, in the page's language.
std::string job_end_text(const JobEnd& end);

// Passes every event on to `inner` and watches the uploads' events: when a
// run that took longer than `min_duration` ends ("upload-complete" or
// "upload-cancelled"), `on_end` is told how, on the emitting thread. A run
// starts with its first progress or bytes event. The page tells its language
// with "page-language" (the `set_language` command). GUI-free: the shell
// decides what to show.
class JobEndWatch final : public EventSink {
  public:
    using Clock = std::chrono::steady_clock;
    JobEndWatch(EventSink& inner, std::function<void(const JobEnd&)> on_end,
                std::chrono::milliseconds min_duration = std::chrono::seconds(10),
                std::function<Clock::time_point()> now = &Clock::now)
        : inner_(inner),
          on_end_(std::move(on_end)),
          min_duration_(min_duration),
          now_(std::move(now)) {}

    void emit(std::string_view event, std::string payload_json) noexcept override;

  private:
    void watch(std::string_view event, const std::string& payload_json);

    EventSink& inner_;
    std::function<void(const JobEnd&)> on_end_;
    std::chrono::milliseconds min_duration_;
    std::function<Clock::time_point()> now_;
    std::mutex mutex_;
    std::optional<Clock::time_point> started_;
    std::uint32_t errors_ = 0;
    std::uint32_t unchanged_ = 0;
    JobEnd::Language language_ = JobEnd::Language::it;
};

}  // namespace orvane::app
