// orvane-cli: runs one command through the dispatcher the application uses and
// prints what the page would receive, one JSON value per line.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"
#include "common/event_sink.hpp"
#include "common/json_read.hpp"
#include "common/json_text.hpp"
#include "common/platform.hpp"
#include "common/unique_fd.hpp"

namespace {

constexpr std::string_view usage_text =
    "Usage: orvane-cli invoke <command> ['<json args>' | -]\n"
    "       orvane-cli --help | --version\n"
    "\n"
    "Runs one command through the application's dispatcher. Each event is printed\n"
    "as one line {\"event\":\"<name>\",\"payload\":{...}}, then the answer as\n"
    "{\"ok\":<value>} or {\"error\":\"<text>\"}. The arguments default to {};\n"
    "given as -, they are read from standard input (a password then does not show\n"
    "in the process list).\n"
    "\n"
    "Commands, each with its arguments (none shown: {}):\n"
    "  load_profiles\n"
    "      the saved connection profiles\n"
    "  save_profiles {\"profiles\":[...]}\n"
    "      replaces the saved profiles\n"
    "  export_profiles {\"profiles\":[...],\"filePath\":\"...\"}\n"
    "      writes the profiles to an encrypted export file\n"
    "  import_profiles {\"filePath\":\"...\"}\n"
    "      the profiles of an export file\n"
    "  list_folder_contents {\"path\":\"...\"}\n"
    "      the files below a local folder\n"
    "  check_remote_dir {\"config\":{...}}\n"
    "      whether the destination folder exists on the server\n"
    "  upload_folder {\"config\":{...}}\n"
    "      uploads a local folder: upload-progress per file, then upload-complete\n"
    "  test_connection {\"config\":{...}}\n"
    "      logs in and looks at remote_path within 15 s; answers an object, ok and the details\n"
    "  cancel_test_connection\n"
    "      stops the connection tests running in the same process\n"
    "  network_status {\"host\":\"...\",\"port\":21}\n"
    "      whether the machine has a network, and whether that server takes a connection\n"
    "  trust_certificate {\"host\":\"...\",\"port\":21,\"sha256\":\"AB:CD:...\"}\n"
    "      trusts the certificate with that fingerprint for that server only\n"
    "  trust_host_key {\"host\":\"...\",\"port\":22,\"key\":\"AAAA...\",\"replace\":false}\n"
    "      records the SSH host key in ~/.ssh/known_hosts; a changed one with replace\n"
    "  cancel_upload\n"
    "      stops the uploads running in the same process (here: send SIGINT instead)\n"
    "  set_language {\"language\":\"it\"}\n"
    "      the page's language, \"it\" or \"en\", told as a page-language event\n"
    "config: host, username, password, port, protocol (ftp, ftps or sftp),\n"
    "remote_path, local_path, optional keys: see man orvane-cli.\n"
    "\n"
    "SIGINT and SIGTERM cancel a running upload (as cancel_upload does); the\n"
    "answer is still printed.\n"
    "\n"
    "Exit status: 0 for an answer, 1 for an error answer, 2 for a usage error,\n"
    "130 after SIGINT or SIGTERM.\n";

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

// SIGINT and SIGTERM end the run the way the page's cancel does. The
// handler only writes one byte into a pipe (async-signal-safe); a watcher
// thread reads it and asks the dispatcher to cancel. A second signal, with
// the handler reset, ends the process at once.
class StopOnSignal {
  public:
    explicit StopOnSignal(orvane::commands::Dispatcher& dispatcher) {
        auto ends = orvane::platform::open_pipe();
        if (!ends) {
            return;
        }
        read_fd_ = std::move(ends->first);
        write_fd_ = std::move(ends->second);
        write_end_.store(write_fd_.get());
        struct sigaction action {};
        action.sa_handler = &StopOnSignal::on_signal;
        action.sa_flags = SA_RESETHAND | SA_RESTART;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGTERM, &action, nullptr);
        watcher_ = std::thread([this, &dispatcher] { watch(dispatcher); });
    }
    ~StopOnSignal() {
        if (!write_fd_) {
            return;
        }
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        write_end_.store(-1);
        const char done = 'q';
        (void)!::write(write_fd_.get(), &done, 1);
        watcher_.join();
    }
    StopOnSignal(const StopOnSignal&) = delete;
    StopOnSignal& operator=(const StopOnSignal&) = delete;

    bool signalled() const { return signalled_.load(); }

  private:
    static void on_signal(int) {
        const int saved = errno;
        const int fd = write_end_.load();
        if (fd >= 0) {
            const char stop = 's';
            (void)!::write(fd, &stop, 1);
        }
        errno = saved;
    }

    void watch(orvane::commands::Dispatcher& dispatcher) {
        char byte = 0;
        while (::read(read_fd_.get(), &byte, 1) == 1 || errno == EINTR) {
            if (byte == 'q') {
                return;
            }
            if (byte == 's' && !signalled_.exchange(true)) {
                dispatcher.dispatch("cancel_upload", nlohmann::json::object(),
                                    [](orvane::commands::Answer) {});
            }
        }
    }

    // The handler's only state: lock-free, so reading it there is safe.
    static inline std::atomic<int> write_end_{-1};
    static_assert(std::atomic<int>::is_always_lock_free);
    orvane::UniqueFd read_fd_;
    orvane::UniqueFd write_fd_;
    std::atomic<bool> signalled_{false};
    std::thread watcher_;
};

int usage_error(std::string_view detail) {
    std::fprintf(stderr, "orvane-cli: %.*s\n\n%.*s", static_cast<int>(detail.size()), detail.data(),
                 static_cast<int>(usage_text.size()), usage_text.data());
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

int main(int argc, char** argv) {
    std::string_view verb = argc > 1 ? argv[1] : "";
    if (verb == "--help" || verb == "-h" || verb == "help") {
        std::fwrite(usage_text.data(), 1, usage_text.size(), stdout);
        return 0;
    }
    if (verb == "--version") {
        print_line("orvane-cli " ORVANE_VERSION);
        return 0;
    }
    if (verb != "invoke" || argc < 3 || argc > 4) {
        return usage_error(argc < 2 ? "missing verb"
                                    : "expected: invoke <command> ['<json args>']");
    }
    std::string args_text = argc == 4 ? argv[3] : "{}";
    if (args_text == "-") {
        std::optional<std::string> text = read_stdin();
        if (!text) {
            return usage_error("the arguments on standard input cannot be read or exceed 64 MiB");
        }
        args_text = std::move(*text);
    }
    auto args = orvane::read_json(args_text, kMaxArgsDepth);
    if (!args && args.error().reason == orvane::JsonReadFault::Reason::duplicate_key) {
        // Valid JSON, but an invalid request: refused as the page's call would be.
        return print_error(orvane::commands::duplicate_key_error(argv[2], args.error()));
    }
    if (!args) {
        return usage_error("the arguments are not valid JSON: " + args.error().text);
    }

    PrintingSink sink;
    std::promise<orvane::commands::Answer> answered;
    auto answer_future = answered.get_future();
    bool signalled = false;
    {
        orvane::commands::Dispatcher dispatcher(sink);
        StopOnSignal stop_on_signal(dispatcher);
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
