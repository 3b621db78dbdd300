#pragma once

#include <string>

namespace orvane::app {

// Test switch: the environment variable ORVANE_SELF_CHECK names a JSON file
//   {"folder": "<local folder>", "upload": <UploadConfig>, "report": "<file>"}
// With it set, the page runs a short check of the shipped bridge once it has
// loaded: `load_profiles`, `list_folder_contents` on `folder`, `upload_folder`
// with `upload` while listening to its events, and then `export_profiles` to
// `report` with the loaded profiles followed by one profile with id
// "self-check" whose `host` holds the outcome as JSON text. Every step uses
// only what the page itself may call, so the switch opens nothing the page
// could not do anyway. Unset (always, in production) it does nothing.
inline constexpr const char* kSelfCheckVariable = "ORVANE_SELF_CHECK";

// The script that runs the check, or "" when the switch is off or its file is
// missing, too large or not a JSON object (then a line on standard error).
std::string self_check_script();

}  // namespace orvane::app
