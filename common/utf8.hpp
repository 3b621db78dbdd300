#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// Length of the well-formed UTF-8 sequence that starts at bytes[index], or 0
// when none starts there (bad lead byte, bad continuation, overlong form,
// surrogate, beyond U+10FFFF, or cut off by the end).
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t index);

// Nothing when `bytes` is valid UTF-8; otherwise where the first invalid
// sequence begins: "invalid utf-8 sequence of 1 bytes from index 5" or
// "incomplete utf-8 byte sequence from index 5".
std::optional<std::string> utf8_fault(std::string_view bytes);

// `bytes` with every maximal invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace orvane
