#pragma once

#include <string>
#include <vector>

#include "tests/child_process.hpp"

namespace orvane::testing_support {

using CliRun = ProgramRun;

// Runs orvane-cli with `arguments` in this process's environment, with
// `input` (at most a pipe's buffer, 64 KiB) on its standard input.
inline CliRun run_cli(const std::vector<std::string>& arguments, const std::string& input = {}) {
    return run_program(ORVANE_CLI_PATH, arguments, input);
}

}  // namespace orvane::testing_support
