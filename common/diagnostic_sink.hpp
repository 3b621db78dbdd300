#pragma once

#include <string_view>

namespace orvane {

// Where a job's diagnostic lines go (a file refused, a size that does not
// match): beside the events, for whoever runs the job. Each call is one whole
// line, without its line end. May be called from any thread.
class DiagnosticSink {
  public:
    virtual ~DiagnosticSink() = default;
    virtual void line(std::string_view text) noexcept = 0;
};

}  // namespace orvane
