#pragma once

#include <string>
#include <string_view>

namespace orvane {

// Where the back end's events go. The core never knows what delivers them:
// the desktop shell forwards them to the page, the CLI prints them.
// emit() may be called from any thread; delivery failures are the sink's own
// business and never reach the caller.
class EventSink {
  public:
    virtual ~EventSink() = default;
    // `payload_json` is compact JSON text, written by the caller in its own key order.
    virtual void emit(std::string_view event, std::string payload_json) noexcept = 0;
};

}  // namespace orvane
