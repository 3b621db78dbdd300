#include "tools/cli/dispatcher_call.hpp"

#include <future>

namespace orvane::cli {

commands::Answer call(commands::Dispatcher& dispatcher, std::string_view command,
                      nlohmann::json args) {
    std::promise<commands::Answer> answered;
    auto answer = answered.get_future();
    dispatcher.dispatch(command, std::move(args), [&answered](commands::Answer result) {
        answered.set_value(std::move(result));
    });
    return answer.get();
}

}  // namespace orvane::cli
