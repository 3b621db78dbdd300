#pragma once

namespace orvane::cli {

// `orvane-cli deploy`, `check` and `profiles list`: `argv[1]` is the verb.
// The exit status is one of ExitStatus.
int run_verb(int argc, char** argv);

}  // namespace orvane::cli
