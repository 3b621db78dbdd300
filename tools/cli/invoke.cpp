#include "tools/cli/invoke.hpp"

#include <cstdio>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"
#include "common/event_sink.hpp"
#include "common/json_read.hpp"
#include "common/json_text.hpp"
#include "tools/cli/help_text.hpp"
#include "tools/cli/signal_stop.hpp"

namespace orvane::cli {

namespace {

void print_line(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Prints events as they arrive, from whichever thread emits them.
class PrintingSink : public orvane::EventSink {
  public:
    void emit(std::string_view event, std::string payload_json) noexcept override {
        try {
            std::string line = "{\"event\":";
            orvane::append_json_string(line, event);
            line += ",\"payload\":";
            line += payload_json;  // already compact JSON
            line += '}';
            std::lock_guard lock(mutex_);
            print_line(line);
        } catch (...) {
            // An event that cannot be printed is dropped; the job goes on.
        }
    }

  private:
    std::mutex mutex_;
};

// Arguments larger than this are refused rather than read on.
constexpr std::size_t kMaxArgsBytes = std::size_t{64} << 20;
// The deepest nesting of objects and arrays the arguments may have, as in the page's calls.
constexpr int kMaxArgsDepth = 128;

// Everything on standard input, or nothing when it holds more than the limit.
std::optional<std::string> read_stdin() {
    std::string text;
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
        if (text.size() + got > kMaxArgsBytes) {
            return std::nullopt;
        }
        text.append(buffer, got);
    }
    if (std::ferror(stdin) != 0) {
        return std::nullopt;
    }
    return text;
}

int usage_error_text(std::string_view detail) {
    const std::string_view usage = top_usage();
    std::fprintf(stderr, "orvane-cli: %.*s\n\n%.*s", static_cast<int>(detail.size()), detail.data(),
                 static_cast<int>(usage.size()), usage.data());
    return 2;
}

// Prints an error answer: {"error":"<text>"} with ,"kind":"<kind>" when there is one.
int print_error(std::string_view text, orvane::ErrorKind kind = orvane::ErrorKind::unknown) {
    const std::string_view kind_name = orvane::error_kind_name(kind);
    print_line("{\"error\":" + orvane::json_string(text) +
               (kind_name.empty() ? "" : ",\"kind\":" + orvane::json_string(kind_name)) + "}");
    return 1;
}

}  // namespace

int usage_error(const char* detail) {
    return usage_error_text(detail);
}

int run_invoke(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        return usage_error_text("expected: invoke <command> ['<json args>']");
    }
    std::string args_text = argc == 4 ? argv[3] : "{}";
    if (args_text == "-") {
        std::optional<std::string> text = read_stdin();
        if (!text) {
            return usage_error_text(
                "the arguments on standard input cannot be read or exceed 64 MiB");
        }
        args_text = std::move(*text);
    }
    auto args = orvane::read_json(args_text, kMaxArgsDepth);
    if (!args && args.error().reason == orvane::JsonReadFault::Reason::duplicate_key) {
        // Valid JSON, but an invalid request: refused as the page's call would be.
        return print_error(orvane::commands::duplicate_key_error(argv[2], args.error()));
    }
    if (!args) {
        return usage_error_text("the arguments are not valid JSON: " + args.error().text);
    }

    PrintingSink sink;
    std::promise<orvane::commands::Answer> answered;
    auto answer_future = answered.get_future();
    bool signalled = false;
    {
        orvane::commands::Dispatcher dispatcher(sink);
        SignalStop stop_on_signal;
        stop_on_signal.on_stop([&dispatcher] {
            dispatcher.dispatch("cancel_upload", nlohmann::json::object(),
                                [](orvane::commands::Answer) {});
        });
        dispatcher.dispatch(argv[2], std::move(*args),
                            [&answered](orvane::commands::Answer answer) {
                                answered.set_value(std::move(answer));
                            });
        answer_future.wait();
        signalled = stop_on_signal.signalled();
    }  // tasks joined here, so every event is printed before the answer
    orvane::commands::Answer answer = answer_future.get();
    constexpr int kInterrupted = 130;  // 128 + SIGINT, as shells report it
    if (answer) {
        print_line("{\"ok\":" + *answer + "}");
        return signalled ? kInterrupted : 0;
    }
    print_error(answer.error().text, answer.error().error_kind());
    return signalled ? kInterrupted : 1;
}

}  // namespace orvane::cli
