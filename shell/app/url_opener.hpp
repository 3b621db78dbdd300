#pragma once

#include <string>

namespace orvane::app {

// Starts `program` (a path, or a name looked up in PATH) with `url` as its only
// argument — no shell — and waits for it to end. True when it ran and exited
// with status 0; the help menu ignores the result.
bool open_url_with(const std::string& program, const std::string& url);

}  // namespace orvane::app
