/*
 * Writes diagnostic lines to standard error after turning their control characters into visible
 * escapes, byte by byte.
 */
#include "transfer/run/stderr_diagnostics.hpp"

#include <cstdio>

#include <fmt/format.h>

namespace orvane::transfer {

void StderrDiagnostics::line(std::string_view text) noexcept {
    try {
        // The newline is added after escaping, or it would be escaped too. A NUL in the text has
        // become \x00 by now, so fputs does not stop early.
        const std::string out = escape_control_characters(text) + "\n";
        std::fputs(out.c_str(), stderr);
        std::fflush(stderr);
    } catch (...) {  // out of memory: the line is lost, the job goes on
    }
}

std::string escape_control_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because a signed char would make UTF-8 bytes negative and so below 0x20.
        const auto byte = static_cast<unsigned char>(text[i]);
        // In UTF-8, C1 controls are C2 followed by 80 to 9F; C2 A9 (©) falls outside and passes
        // unchanged.
        const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c1) {
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[++i]));
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            out += fmt::format("\\x{:02x}", byte);
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

}  // namespace orvane::transfer
