#pragma once

#include <string>
#include <vector>

#include "child_process.hpp"

namespace orvane::testing_support {

using CliRun = ProgramRun;

// Runs orvane-cli with `arguments` in this process's environment.
inline CliRun run_cli(const std::vector<std::string>& arguments) {
    return run_program(ORVANE_CLI_PATH, arguments);
}

}  // namespace orvane::testing_support
