#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/event_sink.hpp"
#include "tools/cli/deploy_report.hpp"
#include "tools/cli/run_tally.hpp"

namespace orvane::cli {

// The dispatcher's events on their way to the report: counted in the tally,
// shown, one at a time whichever thread they come from (a worker, the
// standard-error relay, the main thread).
class DeploySink final : public EventSink {
  public:
    explicit DeploySink(DeployReport& report) : report_(report) {}

    void emit(std::string_view event, std::string payload_json) noexcept override;

    // The upload starts now: the clock of speed and time left.
    void start_clock();
    void note(std::string_view line);
    void diagnostic(std::string_view line);
    void finish(Outcome outcome);

    RunTally tally() const;

  private:
    std::chrono::milliseconds elapsed_locked() const;

    DeployReport& report_;
    mutable std::mutex mutex_;
    RunTally tally_;
    std::optional<std::chrono::steady_clock::time_point> started_;
};

}  // namespace orvane::cli
