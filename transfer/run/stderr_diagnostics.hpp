#pragma once

#include <string>
#include <string_view>

#include "common/diagnostic_sink.hpp"

namespace orvane::transfer {

// `text` with its control characters written as escapes ("\n", "\r", "\t",
// "\x1b"; C1 controls as "\u{9b}"), for the diagnostic lines.
std::string escape_control_characters(std::string_view text);

// Diagnostics on standard error: each line whole, one write each, with its
// control characters escaped, so that a file name or a server's text can
// neither forge a second line nor reach the terminal as an escape sequence.
class StderrDiagnostics final : public DiagnosticSink {
  public:
    void line(std::string_view text) noexcept override;
};

}  // namespace orvane::transfer
