#pragma once

#include <string>
#include <string_view>

namespace orvane::profiles {

// Appends `text` as a JSON string: quotation mark, backslash and control
// characters escaped, everything else (non-ASCII included) copied as it is.
void append_json_string(std::string& out, std::string_view text);

// `text` as a JSON string.
std::string json_string(std::string_view text);

}  // namespace orvane::profiles
