#pragma once

#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"
#include "tools/cli/command_line.hpp"
#include "tools/cli/deploy_report.hpp"
#include "tools/cli/exit_status.hpp"
#include "tools/cli/signal_stop.hpp"

namespace orvane::cli {

class DeploySink;

// A deploy as the page runs an upload: `check_remote_dir` (its session then
// carries the upload), a refused host key or certificate settled as the
// command line trusts it up front (see settle_trust), then `upload_folder`
// with `config`, its events shown by `sink`'s report. The exit status
// follows from the answer's failure kind and the files that failed.
ExitStatus run_deploy(commands::Dispatcher& dispatcher, const CommandLine& line,
                      const nlohmann::json& config, DeploySink& sink, const SignalStop& stop,
                      OutputForm form);

// The connection test with the destination of `config`: logs in and looks at
// the folder, with trust settled the same way.
ExitStatus run_check(commands::Dispatcher& dispatcher, const CommandLine& line,
                     const nlohmann::json& config, DeploySink& sink, const SignalStop& stop);

}  // namespace orvane::cli
