/*
 * Turns the dispatcher's callback answers into blocking calls. The callback fills a promise and
 * the caller waits on its future; the form that takes a stop also waits on a pipe, because poll
 * cannot watch a future. Once the stop descriptor is readable, that form keeps sending cancels
 * until the callback reports the answer.
 */
#include "tools/cli/dispatcher_call.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <memory>

#include "common/platform.hpp"

namespace orvane::cli {

namespace {

constexpr int kCancelAgainMs = 100;

}  // namespace

commands::Answer call(commands::Dispatcher& dispatcher, std::string_view command,
                      nlohmann::json args) {
    std::promise<commands::Answer> answered;
    auto answer = answered.get_future();
    dispatcher.dispatch(command, std::move(args), [&answered](commands::Answer result) {
        answered.set_value(std::move(result));
    });
    return answer.get();
}

void cancel_running(commands::Dispatcher& dispatcher) {
    for (const char* command : {"cancel_upload", "cancel_test_connection"}) {
        dispatcher.dispatch(command, nlohmann::json::object(), [](commands::Answer) {});
    }
}

commands::Answer call(commands::Dispatcher& dispatcher, std::string_view command,
                      nlohmann::json args, const SignalStop& stop) {
    auto ends = platform::open_pipe();
    // With no pipe to wait on, or no stop to listen for, the command still runs, through the plain
    // blocking form.
    if (!ends || stop.stopped_fd() < 0) {
        return call(dispatcher, command, std::move(args));
    }
    // The answer travels through the promise; one byte in the pipe says it is there.
    auto answered = std::make_shared<std::promise<commands::Answer>>();
    auto answer = answered->get_future();
    auto write_end = std::make_shared<UniqueFd>(std::move(ends->second));
    // The callback shares ownership of the promise and the write end, as it may still be inside
    // its write when this function returns. The promise is filled before the byte goes out, so
    // get() finds the answer ready.
    dispatcher.dispatch(command, std::move(args), [answered, write_end](commands::Answer result) {
        answered->set_value(std::move(result));
        const char done = 'a';
        (void)!::write(write_end->get(), &done, 1);
    });
    bool stopping = false;
    for (;;) {
        pollfd waits[2] = {{ends->first.get(), POLLIN, 0}, {stop.stopped_fd(), POLLIN, 0}};
        // After the stop only the answer pipe is polled: the stop descriptor stays readable and
        // would end each wait at once.
        const int ready = ::poll(waits, stopping ? 1 : 2, stopping ? kCancelAgainMs : -1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0 || (waits[0].revents & POLLIN) != 0) {
            break;
        }
        if (stopping) {
            cancel_running(dispatcher);  // the task may have started since
        }
        stopping = stopping || (waits[1].revents & POLLIN) != 0;
    }
    return answer.get();
}

}  // namespace orvane::cli
