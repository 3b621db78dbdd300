#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/failure.hpp"
#include "profiles/profile.hpp"

namespace orvane::profiles {

// Compact JSON of a profile list: keys in record order, no white space, no
// trailing line break; "[]" for the empty list.
std::string write_profile_list(const std::vector<Profile>& profiles);

// Strict reading of a profile list from JSON text (what a file holds). Any
// fault rejects the whole list, of kind local_read, with a description such as
// "missing field `host` at line 1 column 80".
std::expected<std::vector<Profile>, Failure> read_profile_list(std::string_view text);

// The same rules for an already-parsed value (the `profiles` command
// argument). Faults are of kind invalid_request and carry no position:
// "invalid value: integer `70000`, expected u16".
std::expected<std::vector<Profile>, Failure> decode_profile_list(const nlohmann::json& value);

}  // namespace orvane::profiles
