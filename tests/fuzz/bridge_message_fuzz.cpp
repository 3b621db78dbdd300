// libFuzzer target over what the page posts to the bridge: any text goes to
// BridgeHost::handle_message, with stand-ins for the page, the UI thread, the
// dialogs and the commands that answer at once from what the message asked.
// The same text also goes out as an event payload. Besides crashes and
// sanitizer reports it aborts when one of these properties breaks:
// - a message with a usable id (a JSON object whose "id" is a non-negative
//   integer) is answered exactly once, with that id; any other gets nothing;
// - a delivery is a JSON array of entries, and its evaluated form is one
//   __deliver call whose argument is a single string literal holding it;
//   an answer is one ["settle", id, ok, "<JSON text>"] entry and an event one
//   ["emit", name, "<payload>"] entry, so nothing the page or a server sends
//   can become script of its own.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/utf8.hpp"
#include "property.hpp"
#include "shell/bridge/bridge_host.hpp"

using namespace orvane::bridge;
using nlohmann::json;

using orvane::fuzz::require;

namespace {

class PageDeliveries final : public PageChannel {
  public:
    void deliver(const std::string& batch_json) override { batches.push_back(batch_json); }
    std::vector<std::string> batches;
};

// Keeps what the bridge posts (it posts while holding its own lock) and runs
// it, timers of the event batch window included, when the harness says so.
class InlineUiThread final : public UiThread {
  public:
    void post(std::function<void()> task) override { tasks_.push_back(std::move(task)); }
    void post_after(std::chrono::milliseconds, std::function<void()> task) override {
        tasks_.push_back(std::move(task));
    }
    void run_pending() {
        while (!tasks_.empty()) {
            std::vector<std::function<void()>> due;
            due.swap(tasks_);
            for (auto& task : due) {
                task();
            }
        }
    }

  private:
    std::vector<std::function<void()>> tasks_;
};

// Answers every dialog at once from its options.
class AnsweringDialogs final : public DialogProvider {
  public:
    void open(const OpenDialogOptions& options, std::function<void(OpenResult)> done) override {
        if (options.directory && !options.title.empty()) {
            done(std::unexpected(options.title));
            return;
        }
        std::vector<std::string> paths;
        for (const FileFilter& filter : options.filters) {
            paths.insert(paths.end(), filter.extensions.begin(), filter.extensions.end());
        }
        if (!options.default_path.empty()) {
            paths.push_back(options.default_path);
        }
        done(std::move(paths));
    }
    void save(const SaveDialogOptions& options, std::function<void(SaveResult)> done) override {
        done(options.default_path.empty() ? std::nullopt
                                          : std::optional<std::string>(options.default_path));
    }
    void message(const std::string& text, const MessageOptions& options,
                 std::function<void(MessageResult)> done) override {
        if (options.kind == MessageKind::error) {
            done(std::unexpected(text));
        } else {
            done({});
        }
    }
};

// Answers a command with its arguments' JSON text ("fail": as an error; the
// strict writer throws on invalid UTF-8), twice for "twice", never for "drop".
void answer_command(std::string_view command, const json& args,
                    orvane::commands::Responder respond) {
    if (command == "drop") {
        return;
    }
    std::string text = args.dump();
    if (command == "fail") {
        respond(std::unexpected(orvane::Failure{orvane::Failure::Kind::invalid_request, text}));
        return;
    }
    respond(text);
    if (command == "twice") {
        respond(std::string("null"));
    }
}

// The single JavaScript string argument of `script` = prefix + literal + ");",
// decoded; nothing when it is not exactly one JSON string literal.
std::optional<std::string> literal_argument(std::string_view script, std::string_view prefix) {
    if (!script.starts_with(prefix) || !script.ends_with(");")) {
        return std::nullopt;
    }
    std::string_view literal = script.substr(prefix.size(), script.size() - prefix.size() - 2);
    if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"' ||
        literal.find("\xE2\x80\xA8") != std::string_view::npos ||
        literal.find("\xE2\x80\xA9") != std::string_view::npos) {
        return std::nullopt;  // U+2028 and U+2029 end a line in older script engines
    }
    json value = json::parse(literal, nullptr, false);
    if (!value.is_string()) {
        return std::nullopt;
    }
    return value.get<std::string>();
}

// Whether the bridge refuses the text as a message: not JSON, or nested more
// than 128 levels deep. It may still answer such a text, with an error, when
// it read an id before the fault.
bool refused(std::string_view text) {
    int deepest = 0;
    json parsed = json::parse(
        text,
        [&](int depth, json::parse_event_t event, json&) {
            if (event == json::parse_event_t::object_start ||
                event == json::parse_event_t::array_start) {
                deepest = std::max(deepest, depth + 1);
            }
            return true;
        },
        false);
    return parsed.is_discarded() || deepest > 128;
}

// The id of a message the bridge must answer, by the message protocol.
std::optional<std::uint64_t> usable_id(std::string_view text) {
    json message = json::parse(text, nullptr, false);
    if (!message.is_object() || !message.contains("id")) {
        return std::nullopt;
    }
    const json& id = message["id"];
    if (id.is_number_unsigned()) {
        return id.get<std::uint64_t>();
    }
    if (id.is_number_integer() && id.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(id.get<std::int64_t>());
    }
    return std::nullopt;
}

// The entries of every delivery, each delivery checked in both of its forms.
std::vector<json> entries_of(const PageDeliveries& page) {
    std::vector<json> all;
    for (const std::string& batch : page.batches) {
        std::optional<std::string> evaluated =
            literal_argument(deliver_script(batch), "window.__ORVANE__.__deliver(");
        require(evaluated == batch, "the evaluated delivery is one string literal of the batch");
        json list = json::parse(batch, nullptr, false);
        require(list.is_array(), "a delivery is a JSON array");
        for (json& entry : list) {
            all.push_back(std::move(entry));
        }
    }
    return all;
}

void check_answer(const json& entry, std::optional<std::uint64_t> id) {
    require(entry.is_array() && entry.size() == 4 && entry[0] == "settle" &&
                entry[1].is_number_unsigned() && entry[2].is_boolean() && entry[3].is_string(),
            "an answer is one settle entry with a JSON text value");
    require(!id || entry[1].get<std::uint64_t>() == *id, "an answer settles the message's id");
    require(!json::parse(entry[3].get<std::string>(), nullptr, false).is_discarded(),
            "an answer's value is JSON text");
}

void check_event(PageDeliveries& page, InlineUiThread& ui, BridgeHost& host,
                 std::string_view payload) {
    page.batches.clear();
    host.emit("upload-progress", std::string(payload));
    ui.run_pending();
    const std::vector<json> all = entries_of(page);
    require(all.size() == 1, "an event is delivered once");
    const json& entry = all.front();
    require(entry.is_array() && entry.size() == 3 && entry[0] == "emit" &&
                entry[1] == "upload-progress" && entry[2].is_string(),
            "an event is one emit entry whose payload is a string");
    require(orvane::utf8_fault(payload) || entry[2].get<std::string>() == payload,
            "a UTF-8 payload reaches the page unchanged");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    PageDeliveries page;
    InlineUiThread ui;
    AnsweringDialogs dialogs;
    BridgeHost host(page, ui, dialogs);
    host.set_command_handler(answer_command);

    host.handle_message(text);
    ui.run_pending();
    const std::vector<json> answers = entries_of(page);
    if (refused(text)) {
        require(answers.size() <= 1, "a refused message is answered at most once");
        if (!answers.empty()) {
            check_answer(answers.front(), std::nullopt);
            require(answers.front()[2] == false, "a refused message is answered with an error");
        }
    } else if (std::optional<std::uint64_t> id = usable_id(text)) {
        require(answers.size() == 1, "a message with an id is answered exactly once");
        check_answer(answers.front(), *id);
    } else {
        require(answers.empty(), "a message without a usable id gets no answer");
    }

    check_event(page, ui, host, text);
    return 0;
}
