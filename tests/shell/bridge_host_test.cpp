/*
 * Drives BridgeHost with a fake page, UI thread and dialog provider, and checks the JSON batches
 * it delivers. A test passes a call to handle_message, a command handler or a stored dialog
 * callback answers it, and the answer waits in the queued UI thread until delivered() runs the
 * tasks and then the timers. The settle and emit entries are then decoded from the recorded
 * batches. Batches pile up in the page, so a test that reads several answers one by one clears
 * them between calls. The last test checks the functions that build entries and scripts without a
 * host.
 */
#include "shell/bridge/bridge_host.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvane::bridge {
namespace {

using nlohmann::json;

// Records every delivery with the thread it ran on.
class RecordingPage : public PageChannel {
  public:
    // Takes no lock, so it relies on deliveries running on the test's thread. Tests clear batches
    // but not threads, so the two vectors line up by index only until the first clear.
    void deliver(const std::string& batch_json) override {
        batches.push_back(batch_json);
        threads.push_back(std::this_thread::get_id());
    }
    std::vector<std::string> batches;
    std::vector<std::thread::id> threads;
};

// A UI thread the test drives: tasks wait until run_pending() on the test's
// thread; timers wait until run_timers(), as if their time had passed.
class QueuedUiThread : public UiThread {
  public:
    // Locked because the host is also used from worker threads, while the test's thread drains the
    // same queue.
    void post(std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    // The delay is recorded and not waited for, so a test can check the requested window without
    // sleeping.
    void post_after(std::chrono::milliseconds delay, std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        delays.push_back(delay);
        timers_.push_back(std::move(task));
    }
    void run_pending() { run(tasks_); }
    void run_timers() { run(timers_); }
    std::size_t pending_timers() {
        std::lock_guard lock(mutex_);
        return timers_.size();
    }
    // Keeps each requested delay even after its timer has run, so it counts timers ever started,
    // unlike pending_timers().
    std::vector<std::chrono::milliseconds> delays;

  private:
    // Drains the queue in order, including whatever the tasks add to this same queue while it
    // runs. A task that kept posting itself would make this loop endless.
    void run(std::deque<std::function<void()>>& queue) {
        for (;;) {
            // Declared outside the locked block so that the task outlives the lock and can run
            // after it is released.
            std::function<void()> task;
            {
                // The lock covers only taking the task out. A task may call post() or
                // post_after(), and locking this non-recursive mutex again on the same thread
                // would deadlock.
                std::lock_guard lock(mutex_);
                if (queue.empty()) {
                    return;
                }
                task = std::move(queue.front());
                queue.pop_front();
            }
            task();
        }
    }

    // Guards both queues and, while they are written, the recorded delays.
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    std::deque<std::function<void()>> timers_;
};

// Keeps each request so the test decides when and how the dialog answers.
class ScriptedDialogs : public DialogProvider {
  public:
    // Returns without answering, so the call stays open until the test runs open_done. A second
    // request replaces the stored callback and so drops the earlier one.
    void open(const OpenDialogOptions& options, std::function<void(OpenResult)> done) override {
        last_open = options;
        open_done = std::move(done);
    }
    void save(const SaveDialogOptions& options, std::function<void(SaveResult)> done) override {
        last_save = options;
        save_done = std::move(done);
    }
    void message(const std::string& text, const MessageOptions& options,
                 std::function<void(MessageResult)> done) override {
        last_text = text;
        last_message = options;
        message_done = std::move(done);
    }
    // Optional, so a test can tell a request with default options from no request at all.
    std::optional<OpenDialogOptions> last_open;
    std::optional<SaveDialogOptions> last_save;
    std::optional<MessageOptions> last_message;
    std::string last_text;
    // Running a callback does not clear it. It lives on until the next request of its kind, an
    // explicit reset or the end of the fixture.
    std::function<void(OpenResult)> open_done;
    std::function<void(SaveResult)> save_done;
    std::function<void(MessageResult)> message_done;
};

// A settled call as the page sees it: value is the result when ok is true and the error text when
// it is false.
struct Settle {
    std::uint64_t id;
    bool ok;
    json value;
};

// Decodes ["settle", id, ok, "<JSON text>"] as the page would.
std::optional<Settle> parse_settle(const json& entry) {
    // The size check comes first because indexing a const JSON array past its end is undefined.
    // Exactly four elements are accepted, so a failure that carries a kind as its fifth element
    // gives nullopt here and has to be compared as a whole entry.
    if (!entry.is_array() || entry.size() != 4 || entry[0] != "settle" ||
        !entry[1].is_number_unsigned() || !entry[2].is_boolean() || !entry[3].is_string()) {
        return std::nullopt;
    }
    // The value travels as JSON text inside a JSON string, so it needs a second parse: the element
    // "\"x\"" becomes the string x. Text that is not JSON throws and fails the test.
    return Settle{entry[1].get<std::uint64_t>(), entry[2].get<bool>(),
                  json::parse(entry[3].get<std::string>())};
}

// An event as the page sees it, with its payload already parsed from the text it travels in.
struct EmitCall {
    std::string event;
    json payload;
};

// Decodes ["emit", "<name>", "<payload JSON text>"].
std::optional<EmitCall> parse_emit(const json& entry) {
    // Same order of checks as in parse_settle: shape and size first, then the types that the get
    // calls rely on.
    if (!entry.is_array() || entry.size() != 3 || entry[0] != "emit" || !entry[1].is_string() ||
        !entry[2].is_string()) {
        return std::nullopt;
    }
    return EmitCall{entry[1].get<std::string>(), json::parse(entry[2].get<std::string>())};
}

// The entries of the deliveries the page got, in order.
std::vector<json> entries(const std::vector<std::string>& batches) {
    // Flattens the batches, so the borders between deliveries are lost. Tests about grouping look
    // at page.batches instead.
    std::vector<json> all;
    for (const std::string& batch : batches) {
        const json list = json::parse(batch);
        // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_TRUE(list.is_array()) << batch;
        for (const json& entry : list) {
            all.push_back(entry);
        }
    }
    return all;
}

class BridgeHostTest : public ::testing::Test {
  protected:
    // Every entry the page has been handed so far, after the UI thread has
    // run its tasks and its timers.
    std::vector<json> delivered() {
        // Tasks go first because a task may start a timer, which then runs in the same call. A
        // task posted by a timer would wait for the next call.
        ui.run_pending();
        ui.run_timers();
        // Reads the batches without removing them, so a second call returns the same entries
        // again, plus anything new.
        return entries(page.batches);
    }

    // The single answer the page got, failing the test on none or more than one.
    Settle only_answer() {
        // Binding the returned vector to a const reference keeps it alive to the end of the
        // method.
        const auto& all = delivered();
        EXPECT_EQ(all.size(), 1u);
        // The failed expectation above does not stop the method, and front() on an empty vector is
        // undefined.
        if (all.empty()) {
            return {0, false, nullptr};
        }
        auto settle = parse_settle(all.front());
        EXPECT_TRUE(settle.has_value()) << all.front();
        // The stand-by value lets the caller carry on after the failure is recorded, without
        // reading an empty optional.
        return settle.value_or(Settle{0, false, nullptr});
    }

    RecordingPage page;
    QueuedUiThread ui;
    ScriptedDialogs dialogs;
    // Must stay below the three members it is built from: members are constructed in order of
    // declaration and destroyed in reverse, so the host goes first.
    BridgeHost host{page, ui, dialogs};
};

// Each bad call must give exactly one rejection under its own id, with the whole error text
// compared.
TEST_F(BridgeHostTest, MalformedCallsWithAnIdAreRejectedOnce) {
    struct Case {
        const char* message;
        const char* error;
    };
    const Case cases[] = {
        {R"({"id":1})", "Malformed bridge call: unknown kind ``"},
        {R"({"id":2,"kind":"launch"})", "Malformed bridge call: unknown kind `launch`"},
        {R"({"id":3,"kind":"invoke"})", "Malformed bridge call: no command name"},
        {R"({"id":4,"kind":"invoke","command":7})", "Malformed bridge call: no command name"},
        {R"({"id":5,"kind":"invoke","command":"load_profiles","args":[1]})",
         "invalid args for command `load_profiles`: expected a JSON object"},
        {R"({"id":6,"kind":"invoke","command":"load_profiles","args":"x"})",
         "invalid args for command `load_profiles`: expected a JSON object"},
        // No command handler attached: every command is unknown.
        {R"({"id":7,"kind":"invoke","command":"load_profiles"})",
         "Command load_profiles not found"},
        // A key twice in one object refuses the call before any command runs,
        // as an argument error when it lies inside the arguments.
        {R"({"id":8,"kind":"invoke","command":"save_profiles","args":{"profiles":[{"id":"a","id":"b"}]}})",
         "invalid args `profiles` for command `save_profiles`: duplicate field `id`"},
        {R"({"id":9,"kind":"invoke","args":{"path":"/a","path":"/b"},"command":"list_folder_contents"})",
         "invalid args `path` for command `list_folder_contents`: duplicate field `path`"},
        {R"({"id":10,"kind":"invoke","kind":"open","command":"load_profiles"})",
         "Malformed bridge call: duplicate field `kind`"},
        {R"({"id":11,"kind":"open","options":{"title":"a","title":"b"}})",
         "Malformed bridge call: duplicate field `title`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // only_answer() counts all entries since the last clear, so the previous case's answer has
        // to go first.
        page.batches.clear();
        host.handle_message(c.message);
        const Settle answer = only_answer();
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, c.error);
        // This plain parse accepts a repeated key and keeps the last value. The outer id occurs
        // once in each message, so it is read correctly even for the duplicate field cases.
        EXPECT_EQ(answer.id, json::parse(c.message)["id"].get<std::uint64_t>());
    }
}

// A text the parser refuses still gets an answer when its id was read before
// the fault, so the page's promise settles instead of waiting for ever.
TEST_F(BridgeHostTest, UnparsableCallsWithAReadableIdAreRejected) {
    // The count covers only the arrays: nested(1) ends in "args":{"x":[]}}, which is three levels
    // deep with the message and args objects.
    auto nested = [](int levels) {
        return R"({"id":9,"kind":"invoke","command":"save_profiles","args":{"x":)" +
               std::string(static_cast<std::size_t>(levels), '[') +
               std::string(static_cast<std::size_t>(levels), ']') + "}}";
    };
    struct Case {
        // Owns its text, because nested() builds a temporary string that a plain pointer would
        // outlive.
        std::string message;
        std::uint64_t id;
        // Only the start is compared, as the parser's own message goes on with details of the
        // position.
        std::string error_start;
    };
    const std::vector<Case> cases = {
        // JSON.stringify writes a lone surrogate as an escape that the parser refuses.
        {R"({"id":3,"kind":"invoke","command":"save_profiles","args":{"name":"\udc00"}})", 3,
         "Malformed bridge call: [json.exception.parse_error.101]"},
        {R"({"id":4,"kind":"invoke","command":"load_profiles","args":{)", 4,
         "Malformed bridge call: [json.exception.parse_error.101]"},
        // 2 levels of objects around the arrays: 126 arrays fit, 127 do not.
        {nested(127), 9, "Malformed bridge call: nested deeper than 128 levels"},
        {nested(100000), 9, "Malformed bridge call: nested deeper than 128 levels"},
    };
    for (const Case& c : cases) {
        // Cuts the trace short: the largest case alone holds 200000 brackets.
        SCOPED_TRACE(c.message.substr(0, 80));
        page.batches.clear();
        host.handle_message(c.message);
        const Settle answer = only_answer();
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.id, c.id);
        EXPECT_TRUE(answer.value.get<std::string>().starts_with(c.error_start)) << answer.value;
    }

    // At the limit the call goes through to the handler.
    std::vector<std::string> seen;
    // Attached only after the loop, so the refused calls above are answered with no handler
    // present.
    host.set_command_handler(
        [&](std::string_view command, const json&, commands::Responder respond) {
            seen.emplace_back(command);
            respond(std::string("null"));
        });
    page.batches.clear();
    host.handle_message(nested(126));
    EXPECT_EQ(seen, std::vector<std::string>{"save_profiles"});
    // The handler's answer text null is valid JSON and settles the call as a success.
    EXPECT_TRUE(only_answer().ok);
}

// Without an unsigned integer id there is no call to settle, so even a well-formed invoke gets no
// answer. The cases cover a missing id, a string, a negative number, a fraction and null.
TEST_F(BridgeHostTest, MessagesWithoutAUsableIdAreIgnored) {
    for (const char* message :
         {"", "not json", "[1,2]", R"({"kind":"invoke","command":"x"})",
          R"({"id":"1","kind":"invoke","command":"x"})", R"({"id":-1,"kind":"invoke"})",
          R"({"id":1.5,"kind":"invoke"})", R"({"id":null})"}) {
        SCOPED_TRACE(message);
        host.handle_message(message);
        EXPECT_TRUE(delivered().empty());
    }
}

// Missing and null arguments must both reach the handler as an empty object. The three calls are
// made before the UI thread runs, which is what puts their answers in one batch.
TEST_F(BridgeHostTest, InvokeHandsCommandAndArgumentsToTheHandler) {
    std::vector<std::pair<std::string, json>> seen;
    host.set_command_handler(
        [&](std::string_view command, const json& args, commands::Responder respond) {
            // Copies both values, since the view and the reference are only relied on for the
            // length of the handler's call.
            seen.emplace_back(std::string(command), args);
            respond(std::string(R"([{"id":"a"}])"));
        });
    host.handle_message(
        R"({"id":11,"kind":"invoke","command":"save_profiles","args":{"profiles":[],"extra":1}})");
    host.handle_message(R"({"id":12,"kind":"invoke","command":"load_profiles"})");
    host.handle_message(R"({"id":13,"kind":"invoke","command":"load_profiles","args":null})");

    // Fatal, because the lines below index the first three elements.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].first, "save_profiles");
    EXPECT_EQ(seen[0].second, json::parse(R"({"profiles":[],"extra":1})"));
    EXPECT_EQ(seen[1].second, json::object());  // the page may leave args out
    EXPECT_EQ(seen[2].second, json::object());

    const auto& all = delivered();
    ASSERT_EQ(all.size(), 3u);
    ASSERT_EQ(page.batches.size(), 1u) << "answers given together go together";
    // Compares the raw text to pin the wire format: the handler's JSON is embedded as a string, so
    // its quotes appear escaped once.
    EXPECT_EQ(page.batches[0], R"([["settle",11,true,"[{\"id\":\"a\"}]"],)"
                               R"(["settle",12,true,"[{\"id\":\"a\"}]"],)"
                               R"(["settle",13,true,"[{\"id\":\"a\"}]"]])");
    for (std::size_t i = 0; i < all.size(); ++i) {
        auto settle = parse_settle(all[i]);
        ASSERT_TRUE(settle);
        EXPECT_EQ(settle->id, 11 + i);
        EXPECT_TRUE(settle->ok);
        EXPECT_EQ(settle->value, json::parse(R"([{"id":"a"}])"));
    }
}

// Error texts must come through both layers of JSON unchanged, and the script made from the batch
// must hold no raw line ends.
TEST_F(BridgeHostTest, ErrorTextsSurviveQuotesNewlinesAndLineSeparators) {
    // The third text contains the UTF-8 bytes of U+2028 and U+2029, and the fourth contains two
    // bytes that never occur in valid UTF-8.
    const std::string texts[] = {
        "Read error: No such file or directory (os error 2)",
        "Connessione fallita: \"host\" l'ha rifiutata\nriga due\r\tfine",
        "back\\slash </script> and \xE2\x80\xA8 line \xE2\x80\xA9 paragraph",
        "invalid utf-8 \xFF\xFE here",
        "",
    };
    // Captured by reference, so the handler set once below answers with whatever text the loop has
    // stored last.
    std::string next_error;
    host.set_command_handler([&](std::string_view, const json&, commands::Responder respond) {
        respond(std::unexpected(Failure{Failure::Kind::local_read, next_error}));
    });
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        page.batches.clear();
        next_error = text;
        host.handle_message(R"({"id":21,"kind":"invoke","command":"import_profiles"})");
        // This call drains the UI thread and fills page.batches. only_answer() further down reads
        // the same batch again.
        ASSERT_EQ(delivered().size(), 1u);
        // Evaluated as a script, a raw line end or separator would break it
        // before it runs.
        const std::string script = deliver_script(page.batches.front());
        // The last two strings are the separators U+2028 and U+2029, which older JavaScript
        // engines treat as line ends inside a string literal.
        for (const char* raw : {"\n", "\r", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
            EXPECT_EQ(script.find(raw), std::string::npos) << "raw " << raw;
        }
        const Settle answer = only_answer();
        EXPECT_FALSE(answer.ok);
        // Valid text must come back unchanged. In the invalid one each bad byte turns into its own
        // U+FFFD, so FF FE becomes EF BF BD twice.
        if (text.find('\xFF') == std::string::npos) {
            EXPECT_EQ(answer.value, text);
        } else {
            EXPECT_EQ(answer.value, "invalid utf-8 \xEF\xBF\xBD\xEF\xBF\xBD here");
        }
    }
}

// The kind the page explains is the failure's error_kind(): its cause where
// one was found, else what its own kind says; none for the rest.
TEST_F(BridgeHostTest, AFailedCommandSettlesWithTheKindThePageExplains) {
    // The expected value is the whole entry, as the kind is a fifth element that parse_settle does
    // not accept. A timeout gives timed_out without a stated cause, while local_read without one
    // leaves the entry at four elements.
    struct Case {
        Failure failure;
        json settle;
    };
    // The raw strings use the delimiter x because an error text such as (os error 28)" contains
    // the very characters that would end a plain raw string.
    const Case cases[] = {
        {{Failure::Kind::local_write, "Write error: No space left on device (os error 28)",
          ErrorKind::local_disk_full},
         {"settle", 31, false, R"x("Write error: No space left on device (os error 28)")x",
          "local_disk_full"}},
        {{Failure::Kind::local_read, "Read error: Permission denied (os error 13)",
          ErrorKind::local_permission_denied},
         {"settle", 31, false, R"x("Read error: Permission denied (os error 13)")x",
          "local_permission_denied"}},
        {{Failure::Kind::timeout, "Timeout"}, {"settle", 31, false, R"x("Timeout")x", "timed_out"}},
        {{Failure::Kind::local_read, "Parse error: x"},
         {"settle", 31, false, R"x("Parse error: x")x"}},
    };
    // Only a starting value. The loop replaces it before each call, and the handler reads it by
    // reference.
    Failure next{Failure::Kind::internal, ""};
    host.set_command_handler([&](std::string_view, const json&, commands::Responder respond) {
        respond(std::unexpected(next));
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure.text);
        page.batches.clear();
        next = c.failure;
        host.handle_message(R"({"id":31,"kind":"invoke","command":"save_profiles"})");
        // Comparing the whole vector also proves that there was exactly one entry.
        EXPECT_EQ(delivered(), std::vector<json>{c.settle});
    }
}

TEST_F(BridgeHostTest, EachCallIsAnsweredExactlyOnce) {
    // A handler that answers twice, one that throws after answering, one that
    // throws before, and one that loses its responder.
    host.set_command_handler(
        [&](std::string_view command, const json&, commands::Responder respond) {
            // The second answer is a failure, so if it replaced the first one the ok flag would
            // show it.
            if (command == "twice") {
                respond(std::string("1"));
                respond(std::unexpected(Failure{Failure::Kind::internal, "second"}));
            } else if (command == "answer_then_throw") {
                respond(std::string("2"));
                // The call is already settled here, so the exception must not add a rejection
                // after the answer.
                throw std::runtime_error("after");
            } else if (command == "throw") {
                // With no answer given yet, the exception's text becomes the error of the call.
                throw std::runtime_error("handler failed");
            }
            // "drop": the responder goes out of scope unanswered.
        });
    struct Case {
        const char* command;
        bool ok;
        json value;
    };
    const Case cases[] = {
        {"twice", true, 1},
        {"answer_then_throw", true, 2},
        {"throw", false, "handler failed"},
        {"drop", false, "Command drop ended without an answer"},
    };
    // Raised before use, so the four cases run with the ids 31 to 34.
    std::uint64_t id = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        page.batches.clear();
        // The braces make a JSON object because each element is a pair that starts with a string.
        host.handle_message(json{{"id", ++id}, {"kind", "invoke"}, {"command", c.command}}.dump());
        const Settle answer = only_answer();
        EXPECT_EQ(answer.id, id);
        EXPECT_EQ(answer.ok, c.ok);
        EXPECT_EQ(answer.value, c.value);
    }
}

TEST_F(BridgeHostTest, WorkerThreadEventsAndAnswerReachThePageOnTheUiThreadInOrder) {
    // Lives outside the handler so that the test can join it after handle_message has returned.
    std::thread worker;
    host.set_command_handler([&](std::string_view, const json&, commands::Responder respond) {
        // A task command: returns at once, works and answers on another thread.
        worker = std::thread([this, respond = std::move(respond)] {
            for (int file = 1; file <= 3; ++file) {
                // The quote in the file name is escaped once in the payload and again when the
                // payload is embedded in the entry, so it checks both layers.
                host.emit("upload-progress",
                          json{{"current", file}, {"total", 3}, {"filename", "a\"b.txt"}}.dump());
            }
            host.emit("upload-complete", R"({"total_files":3,"remote_path":"/www"})");
            respond(std::string("null"));
        });
    });
    host.handle_message(R"({"id":40,"kind":"invoke","command":"upload_folder","args":{}})");
    // Joining first means all events and the answer are queued before the checks. It is also
    // required, as destroying a joinable std::thread ends the program.
    worker.join();
    EXPECT_TRUE(page.batches.empty()) << "nothing may run before the UI thread takes it";

    // The answer takes the events queued before it along, in one delivery.
    ui.run_pending();
    EXPECT_EQ(page.batches.size(), 1u);
    const auto all = delivered();
    EXPECT_EQ(page.batches.size(), 1u) << "the batch's timer finds nothing left";
    // Three progress events, one completion and one answer.
    ASSERT_EQ(all.size(), 5u);
    for (int file = 1; file <= 3; ++file) {
        // Files count from 1 and entries from 0, so file 1 is at index 0.
        auto event = parse_emit(all[file - 1]);
        ASSERT_TRUE(event) << all[file - 1];
        EXPECT_EQ(event->event, "upload-progress");
        EXPECT_EQ(event->payload["current"], file);
        EXPECT_EQ(event->payload["filename"], "a\"b.txt");
    }
    auto complete = parse_emit(all[3]);
    ASSERT_TRUE(complete);
    EXPECT_EQ(complete->event, "upload-complete");
    EXPECT_EQ(complete->payload["total_files"], 3);
    auto answer = parse_settle(all[4]);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->id, 40u);
    EXPECT_TRUE(answer->ok);
    EXPECT_EQ(answer->value, nullptr);
    // The test's thread is the one that ran the queue, so a delivery made directly from the worker
    // would show another id here.
    for (std::thread::id thread : page.threads) {
        EXPECT_EQ(thread, std::this_thread::get_id());
    }
}

TEST_F(BridgeHostTest, ManyWorkersAnswerEveryCallOnce) {
    // Grown by the handler, which runs inside handle_message on the test's thread, so it needs no
    // lock. Only the responders run on the workers.
    std::vector<std::thread> workers;
    host.set_command_handler([&](std::string_view, const json& args, commands::Responder respond) {
        // The number is copied out of args before the thread starts, so the worker does not depend
        // on the message's JSON staying alive.
        workers.emplace_back([value = args["n"].get<int>(), respond = std::move(respond)] {
            respond(std::to_string(value));
        });
    });
    constexpr int kCalls = 50;
    // Starts at 0, so zero is covered as a valid id too.
    for (int n = 0; n < kCalls; ++n) {
        host.handle_message(json{
            {"id", n}, {"kind", "invoke"}, {"command", "check_remote_dir"}, {"args", {{"n", n}}}}
                                .dump());
    }
    for (auto& worker : workers) {
        worker.join();
    }
    // Counts answers per id, since the workers may finish in any order. A lost answer leaves a 0
    // and a doubled one a 2.
    std::vector<int> answered(kCalls, 0);
    for (const json& entry : delivered()) {
        auto settle = parse_settle(entry);
        ASSERT_TRUE(settle);
        // Fatal, because the id is used as an index into answered below.
        ASSERT_LT(settle->id, static_cast<std::uint64_t>(kCalls));
        // Each worker answers with its call's own number, so an answer sent under another call's
        // id would not match.
        EXPECT_EQ(settle->value, static_cast<int>(settle->id));
        ++answered[settle->id];
    }
    EXPECT_EQ(answered, std::vector<int>(kCalls, 1));
}

// The form of the answer follows the request: one path as a string, several as an array, a
// cancelled dialog as null.
TEST_F(BridgeHostTest, OpenDialogDecodesOptionsAndAnswersPathsOrNull) {
    host.handle_message(R"({"id":50,"kind":"open","options":{"directory":true,"multiple":false,
        "title":"Seleziona la cartella","defaultPath":"/home"}})");
    // Fatal, as the checks below read through the optional.
    ASSERT_TRUE(dialogs.last_open);
    EXPECT_TRUE(dialogs.last_open->directory);
    EXPECT_FALSE(dialogs.last_open->multiple);
    EXPECT_EQ(dialogs.last_open->title, "Seleziona la cartella");
    EXPECT_EQ(dialogs.last_open->default_path, "/home");
    EXPECT_TRUE(delivered().empty()) << "the answer waits for the dialog";
    dialogs.open_done(std::vector<std::string>{"/home/u/sito \"nuovo\""});
    Settle answer = only_answer();
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, "/home/u/sito \"nuovo\"");

    page.batches.clear();
    // Of the three filters two remain: the one with a numeric name is kept with an empty name, and
    // the plain string is dropped.
    host.handle_message(R"({"id":51,"kind":"open","options":{"multiple":false,
        "filters":[{"name":"JSON","extensions":["json"]},{"name":7},"junk"]}})");
    EXPECT_FALSE(dialogs.last_open->directory);
    ASSERT_EQ(dialogs.last_open->filters.size(), 2u);
    EXPECT_EQ(dialogs.last_open->filters[0].name, "JSON");
    EXPECT_EQ(dialogs.last_open->filters[0].extensions, std::vector<std::string>{"json"});
    EXPECT_EQ(dialogs.last_open->filters[1].name, "");
    dialogs.open_done(std::vector<std::string>{});  // cancelled
    answer = only_answer();
    // Cancelling settles the call as a success with null and is not a rejection.
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, nullptr);

    page.batches.clear();
    // With multiple set, the page gets the list itself and not its first path.
    host.handle_message(R"({"id":52,"kind":"open","options":{"multiple":true}})");
    dialogs.open_done(std::vector<std::string>{"/a", "/b"});
    answer = only_answer();
    EXPECT_EQ(answer.value, json::parse(R"(["/a","/b"])"));

    page.batches.clear();
    // Options may be left out altogether; the dialog is still opened. Its failure text then
    // rejects the call.
    host.handle_message(R"({"id":53,"kind":"open"})");
    dialogs.open_done(std::unexpected(std::string("no display")));
    answer = only_answer();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "no display");
}

// As for the open dialog, a missing options object is accepted and a cancelled dialog answers
// null.
TEST_F(BridgeHostTest, SaveDialogProposesTheNameAndAnswersThePathOrNull) {
    host.handle_message(R"({"id":60,"kind":"save","options":{"defaultPath":"orvane-profiles.json",
        "filters":[{"name":"JSON","extensions":["json"]}]}})");
    ASSERT_TRUE(dialogs.last_save);
    EXPECT_EQ(dialogs.last_save->default_path, "orvane-profiles.json");
    ASSERT_EQ(dialogs.last_save->filters.size(), 1u);
    dialogs.save_done(std::optional<std::string>("/tmp/orvane-profiles.json"));
    Settle answer = only_answer();
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, "/tmp/orvane-profiles.json");

    page.batches.clear();
    host.handle_message(R"({"id":61,"kind":"save"})");
    // An empty optional stands for a cancelled dialog here, where the open dialog uses an empty
    // list.
    dialogs.save_done(std::optional<std::string>());
    answer = only_answer();
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, nullptr);
}

// A missing kind, an unknown one such as fatal, and options that are null all fall back to
// warning.
TEST_F(BridgeHostTest, MessageBoxKindsDefaultToWarning) {
    struct Case {
        const char* options;
        MessageKind kind;
    };
    const Case cases[] = {
        {R"({"title":"Orvane","kind":"info"})", MessageKind::info},
        {R"({"title":"Orvane","kind":"error"})", MessageKind::error},
        {R"({"title":"Orvane","kind":"warning"})", MessageKind::warning},
        {R"({"title":"Orvane"})", MessageKind::warning},
        {R"({"title":"Orvane","kind":"fatal"})", MessageKind::warning},
        {"null", MessageKind::warning},
    };
    std::uint64_t id = 70;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        page.batches.clear();
        // Doubled braces are literal braces to fmt. The options are inserted as bare JSON, so the
        // last case sends a real null and not a string. Ids run from 71.
        host.handle_message(fmt::format(R"({{"id":{},"kind":"message","text":"Profilo salvato",
            "options":{}}})",
                                        ++id, c.options));
        ASSERT_TRUE(dialogs.last_message);
        EXPECT_EQ(dialogs.last_message->kind, c.kind);
        EXPECT_EQ(dialogs.last_text, "Profilo salvato");
        // Only the success of the answer is checked below, so a default result is enough.
        dialogs.message_done(MessageResult{});
        const Settle answer = only_answer();
        EXPECT_EQ(answer.id, id);
        EXPECT_TRUE(answer.ok);
    }
}

TEST_F(BridgeHostTest, ADialogThatNeverAnswersIsRejectedWhenDropped) {
    host.handle_message(R"({"id":80,"kind":"message","text":"x"})");
    EXPECT_TRUE(delivered().empty());
    // Destroys the stored callback without running it. That alone has to reject the call, or the
    // page's promise would stay open.
    dialogs.message_done = nullptr;
    const Settle answer = only_answer();
    EXPECT_EQ(answer.id, 80u);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "Dialog message ended without an answer");
}

TEST_F(BridgeHostTest, NothingReachesThePageAfterClose) {
    // Keeps the responder beyond the handler, so the call is still unanswered when the host
    // closes.
    commands::Responder late;
    host.set_command_handler([&](std::string_view, const json&, commands::Responder respond) {
        late = std::move(respond);
    });
    host.handle_message(R"({"id":90,"kind":"invoke","command":"upload_folder"})");
    host.emit("upload-progress", "{}");  // queued before close, run after it
    host.close();
    host.emit("upload-progress", "{}");
    late(std::string("null"));
    // Destroying the responder after the close must not produce an entry either.
    late = nullptr;
    // This is where the task queued before the close finally runs, and it must deliver nothing.
    EXPECT_TRUE(delivered().empty());
}

// Checks the three ways a batch leaves: when its timer runs, when it is full, and when an answer
// follows it.
TEST_F(BridgeHostTest, EventsOfOneWindowReachThePageAsOneDeliveryInOrder) {
    auto progress = [](int file) { return json{{"current", file}}.dump(); };
    auto currents = [](const std::vector<json>& all) {
        std::vector<int> seen;
        for (const json& entry : all) {
            auto event = parse_emit(entry);
            // An entry that is not an event becomes -1, so an answer among the events shows up in
            // the comparison.
            seen.push_back(event ? event->payload["current"].get<int>() : -1);
        }
        return seen;
    };

    // Events alone wait for one timer of one frame, then go together.
    for (int file = 1; file <= 3; ++file) {
        host.emit("upload-progress", progress(file));
    }
    ui.run_pending();
    EXPECT_TRUE(page.batches.empty()) << "events wait for the rest of their batch";
    // Three events share a single timer; one timer per event would leave three here.
    EXPECT_EQ(ui.pending_timers(), 1u);
    EXPECT_EQ(ui.delays, std::vector<std::chrono::milliseconds>{kEventBatchWindow});
    ui.run_timers();
    ASSERT_EQ(page.batches.size(), 1u);
    EXPECT_EQ(currents(entries(page.batches)), (std::vector<int>{1, 2, 3}));

    // A full batch goes at once, without its timer.
    page.batches.clear();
    for (int file = 1; file <= static_cast<int>(kMaxEventBatch); ++file) {
        host.emit("upload-progress", progress(file));
    }
    // Runs the tasks but not the timers, so a delivery at this point can only come from the batch
    // being full.
    ui.run_pending();
    ASSERT_EQ(page.batches.size(), 1u);
    const auto batch = currents(entries(page.batches));
    ASSERT_EQ(batch.size(), kMaxEventBatch);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        // Fatal, so that a wrong order stops at the first mismatch and does not report every later
        // element.
        ASSERT_EQ(batch[i], static_cast<int>(i + 1));
    }
    // Running the timers must not send the full batch again or add an empty one.
    ui.run_timers();
    EXPECT_EQ(page.batches.size(), 1u);

    // An answer goes after the events before it and before those after it.
    page.batches.clear();
    host.set_command_handler([&](std::string_view, const json&, commands::Responder respond) {
        host.emit("upload-progress", progress(1));
        host.emit("upload-progress", progress(2));
        respond(std::string("null"));
        host.emit("upload-progress", progress(3));
    });
    host.handle_message(R"({"id":70,"kind":"invoke","command":"upload_folder"})");
    // Running tasks and then timers also brings out the third event, which has no answer after it
    // to take it along.
    const auto all = delivered();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(currents({all[0], all[1]}), (std::vector<int>{1, 2}));
    auto answer = parse_settle(all[2]);
    ASSERT_TRUE(answer) << all[2];
    EXPECT_EQ(answer->id, 70u);
    EXPECT_EQ(currents({all[3]}), (std::vector<int>{3}));
}

// The entry functions take the value as finished JSON text and embed it as a string, so a text
// that is already quoted gets its quotes escaped.
TEST(BridgeScripts, EntriesAndTheDeliveryScript) {
    EXPECT_EQ(settle_entry(3, false, R"("Command nope not found")"),
              R"(["settle",3,false,"\"Command nope not found\""])");
    // A failure with a kind names it in a fifth element.
    EXPECT_EQ(settle_entry(4, false, R"("Login fallito: 530")", "wrong_password"),
              R"(["settle",4,false,"\"Login fallito: 530\"","wrong_password"])");
    EXPECT_EQ(emit_entry("upload-complete", R"({"total_files":0})"),
              R"(["emit","upload-complete","{\"total_files\":0}"])");
    // The batch is passed to the page as one string literal, which adds a further layer of
    // escaping.
    EXPECT_EQ(deliver_script(R"([["emit","x","{}"]])"),
              R"(window.__ORVANE__.__deliver("[[\"emit\",\"x\",\"{}\"]]");)");
    // The literal is split because a hex escape takes as many hex digits as follow: written
    // together, \xA8b would read the letter b as part of the number, and the c after \xA9
    // likewise.
    EXPECT_EQ(js_string_literal("a\xE2\x80\xA8"
                                "b\xE2\x80\xA9"
                                "c\n"),
              R"("a\u2028b\u2029c\n")");
}

}  // namespace
}  // namespace orvane::bridge
