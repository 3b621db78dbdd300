#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"
#include "tools/cli/signal_stop.hpp"

namespace orvane::cli {

// Calls `command` through the dispatcher, as the page does, and waits for its
// answer (a task command answers on a worker thread).
commands::Answer call(commands::Dispatcher& dispatcher, std::string_view command,
                      nlohmann::json args);

// Asks the dispatcher to stop what runs: the page's two stop buttons, the
// upload's and the connection test's.
void cancel_running(commands::Dispatcher& dispatcher);

// The same call, stopped when `stop` is signalled: a task stops only once it
// has started, so a stop that comes between the call and the task's start
// would be lost; after the signal the cancel is sent again every 100 ms until
// the call answers.
commands::Answer call(commands::Dispatcher& dispatcher, std::string_view command,
                      nlohmann::json args, const SignalStop& stop);

}  // namespace orvane::cli
