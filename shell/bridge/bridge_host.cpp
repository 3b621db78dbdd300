/*
 * Turns message texts from the page into command or dialog calls and sends answers and events back
 * in batches. A parsed message becomes a PendingCall, which carries the call id into the handler's
 * callback and may be answered later or from another thread. Answers and emitted events become
 * entries in the queue of Shared, and a flush on the UI thread joins them into one JSON array for
 * the PageChannel. The host, the calls and the scheduled flushes own Shared jointly, so a late
 * answer still finds it alive and, after close(), is dropped there.
 */
#include "shell/bridge/bridge_host.hpp"

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "common/json_read.hpp"
#include "common/json_text.hpp"

namespace orvane::bridge {

using nlohmann::json;

namespace {

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again and the loop ends. `from` must not be empty.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace

std::string js_string_literal(std::string_view text) {
    // A JSON string is a JavaScript string literal except for U+2028 and
    // U+2029, which older engines take as line ends inside a literal.
    std::string literal = json_string(text);
    // Done after the JSON encoding: put in before it, the backslash of the escape would itself be
    // escaped and the page would see the six characters instead of the separator.
    literal = replace_all(std::move(literal), "\xE2\x80\xA8", "\\u2028");
    return replace_all(std::move(literal), "\xE2\x80\xA9", "\\u2029");
}

// `value_json` is already JSON and is encoded once more as a string, so the entry can be built
// without looking into it: id 7, ok and the value null give ["settle",7,true,"null"]. The error
// kind is a fifth element, left out when empty.
std::string settle_entry(std::uint64_t id, bool ok, std::string_view value_json,
                         std::string_view error_kind) {
    if (error_kind.empty()) {
        return fmt::format(R"(["settle",{},{},{}])", id, ok ? "true" : "false",
                           json_string(value_json));
    }
    return fmt::format(R"(["settle",{},{},{},{}])", id, ok ? "true" : "false",
                       json_string(value_json), json_string(error_kind));
}

std::string emit_entry(std::string_view event, std::string_view payload_json) {
    return fmt::format(R"(["emit",{},{}])", json_string(event), json_string(payload_json));
}

// The batch goes in as one string literal, not as script source, so quotes or brackets in a
// payload cannot end the call early.
std::string deliver_script(std::string_view batch_json) {
    return fmt::format("window.__ORVANE__.__deliver({});", js_string_literal(batch_json));
}

// Everything bound for the page goes through one queue in the order it was
// produced; whichever flush runs first takes all of it, as one delivery.
struct BridgeHost::Shared {
    Shared(PageChannel& page_in, UiThread& ui_in) : page(page_in), ui(ui_in) {}

    // An answer: runs as soon as the UI thread gets to it, after the events
    // queued before it.
    void post_answer(std::string entry) {
        // The lock is still held when the flush is handed to `ui`. UiThread::post and post_after
        // must therefore queue the task and not run it on the spot, since flush() takes this same
        // non-recursive mutex.
        std::lock_guard lock(mutex);
        if (closed) {
            return;
        }
        queue.push_back(std::move(entry));
        post_flush_locked();
    }

    // An event: waits for the rest of its batch, at most kEventBatchWindow.
    void post_event(std::string entry) {
        std::lock_guard lock(mutex);
        if (closed) {
            return;
        }
        queue.push_back(std::move(entry));
        // A full batch does not wait for the window. A timer already running is left alone: when
        // it fires it takes whatever has been queued since, or returns on an empty queue.
        if (queue.size() >= kMaxEventBatch) {
            post_flush_locked();
        } else if (!timer_pending) {
            timer_pending = true;
            // The task holds a strong reference, so Shared outlives the host until the timer has
            // fired; flush() then sees `closed` and does not touch the page.
            ui.post_after(kEventBatchWindow, [self = self_reference.lock()] {
                if (self) {
                    self->flush(true);
                }
            });
        }
    }

    // The caller must hold the mutex. One posted flush serves all the entries queued before it
    // runs, so further requests until then add no task.
    void post_flush_locked() {
        if (flush_posted) {
            return;
        }
        flush_posted = true;
        ui.post([self = self_reference.lock()] {
            if (self) {
                self->flush(false);
            }
        });
    }

    // On the UI thread: delivers everything queued so far at once.
    void flush(bool from_timer) {
        std::string batch;
        {
            // The flag is cleared under the lock and before the early return. If it stayed set,
            // later posts would believe a flush was still on its way and their entries would stay
            // in the queue.
            std::lock_guard lock(mutex);
            (from_timer ? timer_pending : flush_posted) = false;
            if (closed || queue.empty()) {
                return;
            }
            // One byte for the opening bracket and one for the separator after each entry; the
            // last separator becomes the closing bracket. Entries of 10 and 20 bytes need 2 + 1 +
            // 30 = 33. The queue is not empty here, otherwise the opening bracket would be
            // overwritten.
            std::size_t size = queue.size() + 1;
            for (const std::string& entry : queue) {
                size += entry.size();
            }
            batch.reserve(size);
            batch += '[';
            for (const std::string& entry : queue) {
                batch += entry;
                batch += ',';
            }
            batch.back() = ']';
            queue.clear();
        }
        // Outside the lock, so that posts from other threads do not wait for the web view and a
        // delivery that leads to another post cannot deadlock.
        page.deliver(batch);
    }

    PageChannel& page;
    UiThread& ui;
    // Weak, because a strong reference to itself would keep Shared alive for good. It is locked to
    // a strong one when a flush is scheduled.
    std::weak_ptr<Shared> self_reference;
    std::mutex mutex;  // guards the queue and flags; keeps close() from racing a post
    std::vector<std::string> queue;
    bool flush_posted = false;
    bool timer_pending = false;
    std::atomic<bool> closed = false;
};

namespace {

// One call of the page. Answers it exactly once: the first answer wins, and a
// call dropped without an answer (a handler that lost its responder) is
// rejected when the last reference goes.
class PendingCall {
  public:
    template <typename Post>
    PendingCall(std::uint64_t id, std::string what, Post post)
        : id_(id), what_(std::move(what)), post_(std::move(post)) {}
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;

    // Building the message can throw, and an exception leaving a destructor would end the process,
    // hence the catch-all.
    ~PendingCall() {
        if (!answered_) {
            try {
                fail(fmt::format("{} ended without an answer", what_));
            } catch (...) {
                // Nothing left to tell the page with.
            }
        }
    }

    void succeed(std::string value_json) { answer(true, value_json, {}); }
    // The text is made a JSON string here, so that an error travels in the same form as a
    // successful value.
    void fail(std::string_view error_text, ErrorKind kind = ErrorKind::unknown) {
        answer(false, json_string(error_text), error_kind_name(kind));
    }

  private:
    void answer(bool ok, std::string_view value_json, std::string_view error_kind) {
        // The exchange is atomic, so of two threads answering at the same moment just one gets
        // past this line and posts an entry.
        if (answered_.exchange(true)) {
            return;
        }
        post_(settle_entry(id_, ok, value_json, error_kind));
    }

    std::uint64_t id_;
    std::string what_;
    std::function<void(std::string)> post_;
    std::atomic<bool> answered_ = false;
};

// The deepest nesting of objects and arrays a message may have; the page's
// calls need a handful of levels.
constexpr int kMaxMessageDepth = 128;

// One message of the page, parsed once. When it cannot be parsed, `error`
// says why and `id` is the call id if the text got that far, so that the
// page's call can still be answered.
struct ParsedMessage {
    json value;
    std::optional<std::uint64_t> id;
    std::optional<std::string> error;
};

// Accepts whole numbers from zero up. For -1, 1.5 or "7" there is no id, and the message then goes
// unanswered.
std::optional<std::uint64_t> id_value(const json& value) {
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>();
    }
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    return std::nullopt;
}

// A key given twice inside the arguments refuses the call as its arguments'
// error; anywhere else in the message it makes the call malformed.
std::string duplicate_key_error(const JsonReadFault& fault, const std::string& command) {
    // The leading "args" is dropped so that the path starts at the argument itself: args, profile,
    // host becomes profile, host.
    if (!fault.key_path.empty() && fault.key_path.front() == "args") {
        JsonReadFault in_args = fault;
        in_args.key_path.erase(in_args.key_path.begin());
        return commands::duplicate_key_error(command, in_args);
    }
    return fmt::format("Malformed bridge call: {}", fault.text);
}

ParsedMessage parse_message(std::string_view text) {
    ParsedMessage parsed;
    std::string command;
    // Depth as the parser counts it: 1 for the members of the outer object.
    std::string last_key;
    // Notes the id and the command while the text is still being read, because a failed read
    // leaves no value to take them from. If the text breaks off inside `args` after
    // {"id":4,"command":"x", call 4 can still be rejected. Members of nested objects are deeper
    // than 1 and cannot be mistaken for the call's own.
    auto watch = [&](int depth, json::parse_event_t event, const json& element) {
        if (depth != 1) {
            return;
        }
        if (event == json::parse_event_t::key) {
            last_key = element.get<std::string>();
            return;
        }
        if (event == json::parse_event_t::value) {
            if (last_key == "id") {
                parsed.id = id_value(element);
            } else if (last_key == "command" && element.is_string()) {
                command = element.get<std::string>();
            }
        }
        // A key belongs to the one value after it; a nested object or array uses it up as well.
        last_key.clear();
    };
    auto read = read_json(text, kMaxMessageDepth, watch);
    if (read) {
        parsed.value = std::move(*read);
    } else if (read.error().reason == JsonReadFault::Reason::duplicate_key) {
        parsed.error = duplicate_key_error(read.error(), command);
    } else {
        parsed.error = fmt::format("Malformed bridge call: {}", read.error().text);
    }
    if (!parsed.error && !parsed.value.is_object()) {
        parsed.id.reset();
    }
    return parsed;
}

std::optional<std::uint64_t> call_id(const json& message) {
    auto found = message.find("id");
    if (found == message.end()) {
        return std::nullopt;
    }
    return id_value(*found);
}

// A missing key gives a reference to a shared null, so callers check just the type. The reference
// otherwise points into `object` and must not outlive it.
const json& member(const json& object, const char* key) {
    static const json absent;
    auto found = object.find(key);
    return found == object.end() ? absent : *found;
}

std::string string_member(const json& object, const char* key) {
    const json& value = member(object, key);
    return value.is_string() ? value.get<std::string>() : std::string();
}

// Only a JSON true counts; 1 or "true" reads as false.
bool bool_member(const json& object, const char* key) {
    const json& value = member(object, key);
    return value.is_boolean() && value.get<bool>();
}

// Malformed entries and extensions are skipped without failing the call. A filter left without
// extensions is still kept.
std::vector<FileFilter> filters_member(const json& object) {
    std::vector<FileFilter> filters;
    const json& list = member(object, "filters");
    if (!list.is_array()) {
        return filters;
    }
    for (const json& entry : list) {
        if (!entry.is_object()) {
            continue;
        }
        FileFilter filter{string_member(entry, "name"), {}};
        const json& extensions = member(entry, "extensions");
        if (extensions.is_array()) {
            for (const json& extension : extensions) {
                if (extension.is_string()) {
                    filter.extensions.push_back(extension.get<std::string>());
                }
            }
        }
        filters.push_back(std::move(filter));
    }
    return filters;
}

const json& options_of(const json& message) {
    static const json empty = json::object();
    const json& options = member(message, "options");
    return options.is_object() ? options : empty;
}

// A missing or unknown kind falls back to a warning.
MessageKind message_kind(const json& options) {
    const std::string kind = string_member(options, "kind");
    if (kind == "info") {
        return MessageKind::info;
    }
    if (kind == "error") {
        return MessageKind::error;
    }
    return MessageKind::warning;
}

}  // namespace

BridgeHost::BridgeHost(PageChannel& page, UiThread& ui, DialogProvider& dialogs)
    : shared_(std::make_shared<Shared>(page, ui)), dialogs_(dialogs) {
    // Can only be set once the shared_ptr exists, so not in the constructor of Shared. Without it
    // the scheduled flushes would hold null and deliver nothing.
    shared_->self_reference = shared_;
}

BridgeHost::~BridgeHost() {
    close();
}

void BridgeHost::set_command_handler(CommandHandler handler) {
    commands_ = std::move(handler);
}

// Entries still queued are not delivered. Calling it again is harmless, as the destructor does
// after an explicit close.
void BridgeHost::close() {
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
}

void BridgeHost::emit(std::string_view event, std::string payload_json) noexcept {
    try {
        shared_->post_event(emit_entry(event, payload_json));
    } catch (...) {
        // An event that cannot be delivered is lost; the task goes on.
    }
}

// Answers through the queue, not by a return value. A message without a usable id is dropped
// silently, since the page has no call to match an answer to.
void BridgeHost::handle_message(std::string_view message_text) {
    ParsedMessage parsed = parse_message(message_text);
    // Captures Shared and not the host, so a handler may answer after the host is destroyed.
    auto post = [shared = shared_](std::string entry) { shared->post_answer(std::move(entry)); };
    if (parsed.error) {
        if (parsed.id) {
            PendingCall(*parsed.id, "Bridge call", post).fail(*parsed.error);
        }
        return;  // without an id there is no call to answer
    }
    const json& message = parsed.value;
    if (!message.is_object()) {
        return;
    }
    const std::optional<std::uint64_t> id = call_id(message);
    if (!id) {
        return;
    }
    const std::string kind = string_member(message, "kind");
    const std::string command = string_member(message, "command");
    // Shared because std::function needs copyable callbacks and a PendingCall cannot be copied.
    // When the last callback holding it goes unanswered, its destructor rejects the call.
    auto call = std::make_shared<PendingCall>(
        *id, kind == "invoke" ? fmt::format("Command {}", command) : fmt::format("Dialog {}", kind),
        std::move(post));

    try {
        if (kind == "invoke") {
            if (!member(message, "command").is_string()) {
                call->fail("Malformed bridge call: no command name");
                return;
            }
            const json& given = member(message, "args");
            if (!given.is_null() && !given.is_object()) {
                call->fail(
                    fmt::format("invalid args for command `{}`: expected a JSON object", command));
                return;
            }
            // Missing or null arguments become an empty object, so a handler can rely on getting
            // an object.
            const json args = given.is_object() ? given : json::object();
            if (!commands_) {
                call->fail(fmt::format("Command {} not found", command));
                return;
            }
            commands_(command, args, [call](commands::Answer answer) {
                if (answer) {
                    call->succeed(std::move(*answer));
                } else {
                    call->fail(answer.error().text, answer.error().error_kind());
                }
            });
        } else if (kind == "open") {
            const json& options = options_of(message);
            OpenDialogOptions open{bool_member(options, "directory"),
                                   bool_member(options, "multiple"),
                                   string_member(options, "title"), filters_member(options),
                                   string_member(options, "defaultPath")};
            // Copied out because the callback may run after this function has returned and `open`
            // is gone.
            const bool multiple = open.multiple;
            dialogs_.open(open, [call, multiple](OpenResult result) {
                if (!result) {
                    call->fail(result.error());
                } else if (result->empty()) {
                    // An empty list is answered with null, even when several were allowed. With
                    // `multiple` a single path still comes as an array, ["/a"]; without it the
                    // answer is the plain string "/a".
                    call->succeed("null");
                } else if (multiple) {
                    call->succeed(json_string_array(*result));
                } else {
                    call->succeed(json_string(result->front()));
                }
            });
        } else if (kind == "save") {
            const json& options = options_of(message);
            SaveDialogOptions save{string_member(options, "title"), filters_member(options),
                                   string_member(options, "defaultPath")};
            dialogs_.save(save, [call](SaveResult result) {
                if (!result) {
                    call->fail(result.error());
                } else if (!result->has_value()) {
                    call->succeed("null");
                } else {
                    // The first star unwraps the result, the second the optional path inside it.
                    call->succeed(json_string(**result));
                }
            });
        } else if (kind == "message") {
            const json& options = options_of(message);
            MessageOptions box{string_member(options, "title"), message_kind(options)};
            dialogs_.message(string_member(message, "text"), box, [call](MessageResult result) {
                if (result) {
                    call->succeed("null");
                } else {
                    call->fail(result.error());
                }
            });
        } else {
            call->fail(fmt::format("Malformed bridge call: unknown kind `{}`", kind));
        }
    } catch (const std::exception& error) {
        // Turns an exception thrown while starting the call into a rejection. If the handler had
        // already answered, this one is ignored.
        call->fail(error.what());
    }
}

}  // namespace orvane::bridge
