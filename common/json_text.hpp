#pragma once

#include <string>
#include <string_view>

namespace orvane {

// Appends `text` as a JSON string, the one form every answer, event and file
// uses: quotation mark, backslash and control characters escaped, valid
// non-ASCII copied as it is, and each invalid UTF-8 sequence replaced by
// U+FFFD so that the output is always valid JSON.
void append_json_string(std::string& out, std::string_view text);

// `text` as a JSON string.
std::string json_string(std::string_view text);

}  // namespace orvane
