#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"
#include "common/event_sink.hpp"

namespace orvane::bridge {

// The page posts its calls to window.webkit.messageHandlers.<this name>.
inline constexpr std::string_view kMessageHandlerName = "orvane";

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot: "json"
};

struct OpenDialogOptions {
    bool directory = false;  // choose folders instead of files
    bool multiple = false;
    std::string title;  // empty: the platform's own title
    std::vector<FileFilter> filters;
    std::string default_path;
};

struct SaveDialogOptions {
    std::string title;
    std::vector<FileFilter> filters;
    std::string default_path;  // proposed file name or full path
};

enum class MessageKind { info, warning, error };

struct MessageOptions {
    std::string title;
    MessageKind kind = MessageKind::warning;
};

// Chosen paths (empty when the user cancelled), or why the dialog could not be shown.
using OpenResult = std::expected<std::vector<std::string>, std::string>;
using SaveResult = std::expected<std::optional<std::string>, std::string>;
using MessageResult = std::expected<void, std::string>;

// Native dialogs. Called on the UI thread; `done` may be called later, once,
// on the UI thread.
class DialogProvider {
  public:
    virtual ~DialogProvider() = default;
    virtual void open(const OpenDialogOptions& options, std::function<void(OpenResult)> done) = 0;
    virtual void save(const SaveDialogOptions& options, std::function<void(SaveResult)> done) = 0;
    virtual void message(const std::string& text, const MessageOptions& options,
                         std::function<void(MessageResult)> done) = 0;
};

// Hands a batch of answers and events to the page: calls
// window.__ORVANE__.__deliver(batch) with the batch's JSON text (see
// kDeliverFunctionBody, deliver_script). Called on the UI thread only.
class PageChannel {
  public:
    virtual ~PageChannel() = default;
    virtual void deliver(const std::string& batch_json) = 0;
};

// Runs tasks on the UI thread in the order they were posted (wx CallAfter,
// g_idle_add). post() and post_after() may be called from any thread.
class UiThread {
  public:
    virtual ~UiThread() = default;
    virtual void post(std::function<void()> task) = 0;
    // Runs `task` on the UI thread once `delay` has passed (a one-shot timer:
    // g_timeout_add, wxTimer). Its order against post() is free: the bridge
    // keeps its own order.
    virtual void post_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

// Events that arrive within this window after the first one go to the page
// together, in one script: one evaluation per frame instead of one per file.
inline constexpr std::chrono::milliseconds kEventBatchWindow{16};
// A batch that grows to this many events goes at once, without waiting.
inline constexpr std::size_t kMaxEventBatch = 1000;

// Routes a command to the back end; `respond` must be called once, from any thread.
using CommandHandler = std::function<void(std::string_view command, const nlohmann::json& args,
                                          commands::Responder respond)>;

// The native end of the page bridge. Decodes the page's messages, hands
// commands to the dispatcher and dialogs to the DialogProvider, and answers
// every call exactly once through the PageChannel on the UI thread. As the
// dispatcher's EventSink it forwards events from any thread to the page,
// batched: the events of one window (kEventBatchWindow) go as one delivery,
// each still its own entry in emission order. Answers go at once, after
// every event emitted before them.
//
// Construct on the UI thread; call close() on the UI thread before the
// PageChannel, UiThread or DialogProvider go away. Answers and events that
// arrive after close() are dropped.
class BridgeHost final : public EventSink {
  public:
    BridgeHost(PageChannel& page, UiThread& ui, DialogProvider& dialogs);
    ~BridgeHost() override;
    BridgeHost(const BridgeHost&) = delete;
    BridgeHost& operator=(const BridgeHost&) = delete;

    // Where invoke calls go; without one every command answers "Command {} not found".
    void set_command_handler(CommandHandler handler);
    void attach(commands::Dispatcher& dispatcher) {
        set_command_handler([&dispatcher](std::string_view command, const nlohmann::json& args,
                                          commands::Responder respond) {
            dispatcher.dispatch(command, args, std::move(respond));
        });
    }

    // One message text posted by the page. Called on the UI thread.
    void handle_message(std::string_view message_text);

    void emit(std::string_view event, std::string payload_json) noexcept override;

    void close();

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    DialogProvider& dialogs_;
    CommandHandler commands_;
};

// A JavaScript string literal holding `text` (double quotes, escapes for
// quotes, backslashes, control characters, U+2028 and U+2029; invalid UTF-8
// replaced by U+FFFD).
std::string js_string_literal(std::string_view text);

// A delivery is the JSON text of an array of entries, in the order they were
// produced:
//   ["settle", id, ok, "<JSON text of the value>"(, "<error kind>")]
//                                                     answers call `id` once
//   ["emit", "<event name>", "<JSON text of the payload>"]
// The entry that answers call `id` (on failure the value is the error text as
// a JSON string, followed by the error's kind, "wrong_password", when it has one).
std::string settle_entry(std::uint64_t id, bool ok, std::string_view value_json,
                         std::string_view error_kind = {});
// The entry that delivers an event.
std::string emit_entry(std::string_view event, std::string_view payload_json);

// The page's constant receiver: a host that can call a function with
// arguments (webkit_web_view_call_async_javascript_function) runs this body
// with the delivery's JSON text as the argument `kDeliverArgument`, so the
// page compiles it once however many deliveries follow.
inline constexpr std::string_view kDeliverArgument = "batch";
inline constexpr std::string_view kDeliverFunctionBody = "window.__ORVANE__.__deliver(batch);";

// The same call as one script, for hosts that can only evaluate text.
std::string deliver_script(std::string_view batch_json);

}  // namespace orvane::bridge
