#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"

namespace orvane::cli {

// Calls `command` through the dispatcher, as the page does, and waits for its
// answer (a task command answers on a worker thread).
commands::Answer call(commands::Dispatcher& dispatcher, std::string_view command,
                      nlohmann::json args);

}  // namespace orvane::cli
