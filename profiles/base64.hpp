#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "common/failure.hpp"

namespace orvane::profiles {

// Standard-alphabet Base64 (RFC 4648) with "=" padding.
std::string base64_encode(std::string_view bytes);

// Accepts only canonical Base64: standard alphabet, padding present, no white
// space, unused low bits of the last symbol zero. Faults are of kind
// local_read (only stored files are decoded here), with these texts:
// "Invalid symbol 10, offset 16." (the byte value and its offset),
// "Invalid input length.", "Invalid last symbol 66, offset 3.", "Invalid padding".
std::expected<std::string, Failure> base64_decode(std::string_view text);

}  // namespace orvane::profiles
