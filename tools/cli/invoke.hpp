#pragma once

namespace orvane::cli {

// `orvane-cli invoke <command> ['<json args>' | -]`: one command through the
// dispatcher, each event and then the answer printed as a JSON line, exactly
// what the page would receive. `argv[1]` is "invoke". The exit status: 0 for
// an answer, 1 for an error answer, 2 for a usage mistake, 130 after SIGINT
// or SIGTERM.
int run_invoke(int argc, char** argv);

// A usage mistake: the detail and the whole usage on standard error; 2.
int usage_error(const char* detail);

}  // namespace orvane::cli
