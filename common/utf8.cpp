/*
 * Checks UTF-8 one sequence at a time: a single checker judges the bytes at an index, and the
 * public functions act on its verdict. The fault finder and the lossy converter both walk from
 * index 0 over valid sequences; the first stops at a fault, the second replaces it and goes on.
 */
#include "common/utf8.hpp"

#include <fmt/format.h>

namespace orvane {

namespace {

struct SequenceCheck {
    std::size_t length;      // of the valid sequence, 0 when invalid
    std::size_t bad_length;  // bytes of its longest valid-looking prefix when invalid
    bool cut_off;            // invalid only because the input ended
};

// Needs i below bytes.size(): the lead byte is read without a check.
SequenceCheck check_sequence(std::string_view bytes, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) {
        return {1, 0, false};
    }
    std::size_t need;
    // Some leads narrow the range of the second byte alone: E0 80 80 fails at k = 1, as 80 is
    // below A0.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0)
            low = 0xA0;  // overlong
        if (lead == 0xED)
            high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0)
            low = 0x90;  // overlong
        if (lead == 0xF4)
            high = 0x8F;  // beyond U+10FFFF
    } else {
        return {0, 1, false};
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= bytes.size()) {
            // Here k bytes have fitted: E2 82 at the end of the input gives bad_length 2.
            return {0, k, true};
        }
        unsigned char c = byte(i + k);
        unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
        if (c < lo || c > hi) {
            return {0, k, false};
        }
    }
    return {need + 1, 0, false};
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view bytes, std::size_t index) {
    return check_sequence(bytes, index).length;
}

std::optional<std::string> utf8_fault(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        SequenceCheck check = check_sequence(bytes, i);
        if (check.length == 0) {
            if (check.cut_off) {
                return fmt::format("incomplete utf-8 byte sequence from index {}", i);
            }
            return fmt::format("invalid utf-8 sequence of {} bytes from index {}", check.bad_length,
                               i);
        }
        i += check.length;
    }
    return std::nullopt;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        SequenceCheck check = check_sequence(bytes, i);
        if (check.length > 0) {
            text.append(bytes.substr(i, check.length));
            i += check.length;
        } else {
            // One replacement character per maximal invalid prefix.
            text += "\xEF\xBF\xBD";
            // At least 1 here, so the loop moves on; the byte that broke the sequence is judged
            // again as a lead.
            i += check.bad_length;
        }
    }
    return text;
}

}  // namespace orvane
