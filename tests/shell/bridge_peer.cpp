// The native end of the page bridge as a process, for the page-side tests: a
// real BridgeHost with the real dispatcher, fed the page's messages one per
// line on standard input, printing every delivery it hands to the page as one
// JSON line on standard output. The first line names the page's receiver:
//   {"argument":"batch","body":"window.__ORVANE__.__deliver(batch);"}
// then one line per delivery, in both forms a host may use:
//   {"batch":"<delivery JSON text>","script":"<the same as one script>"}
// Besides the app's commands it answers `peer_emit` {"count":N}: N
// "upload-progress" events and one "upload-complete" from a worker thread,
// then null. Dialogs answer from their options: open and save with
// `defaultPath` (nothing when it is empty), a message box at once. Ends when
// standard input ends, after the work it started.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"
#include "shell/bridge/bridge_host.hpp"

namespace {

using nlohmann::json;
using namespace orvane::bridge;
using Clock = std::chrono::steady_clock;

// The main thread as the bridge's UI thread: tasks in posting order, timers
// when they are due.
class LoopThread final : public UiThread {
  public:
    void post(std::function<void()> task) override { post_at(Clock::now(), std::move(task)); }
    void post_after(std::chrono::milliseconds delay, std::function<void()> task) override {
        post_at(Clock::now() + delay, std::move(task));
    }
    void quit() {
        std::lock_guard lock(mutex_);
        quitting_ = true;
        wake_.notify_one();
    }
    // Runs tasks until quit() and nothing is left.
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (tasks_.empty()) {
                if (quitting_) {
                    return;
                }
                wake_.wait(lock);
                continue;
            }
            auto next = tasks_.begin();
            for (auto at = tasks_.begin(); at != tasks_.end(); ++at) {
                if (at->first < next->first) {
                    next = at;
                }
            }
            if (next->first > Clock::now()) {
                wake_.wait_until(lock, next->first);
                continue;
            }
            std::function<void()> task = std::move(next->second);
            tasks_.erase(next);
            lock.unlock();
            task();
            lock.lock();
        }
    }

  private:
    void post_at(Clock::time_point at, std::function<void()> task) {
        std::lock_guard lock(mutex_);
        tasks_.emplace_back(at, std::move(task));
        wake_.notify_one();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    // Earliest first; among equal times the first posted (a stable minimum).
    std::deque<std::pair<Clock::time_point, std::function<void()>>> tasks_;
    bool quitting_ = false;
};

class PrintingPage final : public PageChannel {
  public:
    void deliver(const std::string& batch_json) override {
        std::cout << json{{"batch", batch_json}, {"script", deliver_script(batch_json)}}.dump()
                  << std::endl;
    }
};

class OptionDialogs final : public DialogProvider {
  public:
    void open(const OpenDialogOptions& options, std::function<void(OpenResult)> done) override {
        done(options.default_path.empty() ? std::vector<std::string>{}
                                          : std::vector<std::string>{options.default_path});
    }
    void save(const SaveDialogOptions& options, std::function<void(SaveResult)> done) override {
        done(options.default_path.empty() ? std::nullopt
                                          : std::optional<std::string>(options.default_path));
    }
    void message(const std::string&, const MessageOptions&,
                 std::function<void(MessageResult)> done) override {
        done({});
    }
};

}  // namespace

int main() {
    std::cout << json{{"argument", kDeliverArgument}, {"body", kDeliverFunctionBody}}.dump()
              << std::endl;
    PrintingPage page;
    LoopThread loop;
    OptionDialogs dialogs;
    BridgeHost host(page, loop, dialogs);
    std::vector<std::thread> workers;
    {
        orvane::commands::Dispatcher dispatcher(host);
        host.set_command_handler([&](std::string_view command, const json& args,
                                     orvane::commands::Responder respond) {
            if (command != "peer_emit") {
                dispatcher.dispatch(command, args, std::move(respond));
                return;
            }
            const std::uint64_t count = args.value("count", std::uint64_t{0});
            workers.emplace_back([&host, count, respond = std::move(respond)] {
                for (std::uint64_t current = 1; current <= count; ++current) {
                    host.emit("upload-progress",
                              json{{"current", current},
                                   {"total", count},
                                   {"filename", "dir/\"file\" \u2028" + std::to_string(current)},
                                   {"status", current % 3 == 0 ? "error" : "success"}}
                                  .dump());
                }
                host.emit("upload-complete",
                          json{{"total_files", count}, {"remote_path", "/www"}}.dump());
                respond(std::string("null"));
            });
        });
        std::thread reader([&] {
            for (std::string line; std::getline(std::cin, line);) {
                loop.post([&host, line] { host.handle_message(line); });
            }
            loop.post([&] {
                for (std::thread& worker : workers) {
                    worker.join();
                }
                workers.clear();
                loop.quit();
            });
        });
        loop.run();
        reader.join();
        host.close();
    }
    return 0;
}
