#pragma once

// An event sink that records every event and requests a stop from inside the
// job's own emit the first time a condition holds, so the moment of the stop
// is exact whatever the machine's speed.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/event_sink.hpp"
#include "common/stop.hpp"

namespace orvane::testing {

class StoppingSink final : public EventSink {
  public:
    using json = nlohmann::ordered_json;  // keys in the order they were written
    using Clock = std::chrono::steady_clock;

    std::function<bool(std::string_view, const json&)> when;
    orvane::StopSource source;
    std::optional<Clock::time_point> requested_at;

    void emit(std::string_view event, std::string payload_json) noexcept override {
        std::lock_guard lock(mutex_);
        json payload = json::parse(payload_json);
        events_.emplace_back(std::string(event), payload);
        if (!requested_at && when && when(event, payload)) {
            requested_at = Clock::now();
            source.request_stop();
        }
    }
    std::vector<std::pair<std::string, json>> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<json> named(std::string_view name) const {
        std::vector<json> found;
        for (const auto& [event, payload] : events()) {
            if (event == name) {
                found.push_back(payload);
            }
        }
        return found;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, json>> events_;
};

}  // namespace orvane::testing
