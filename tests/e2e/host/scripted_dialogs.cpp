/*
 * Plays the native dialogs from a script: each call is logged first, then answered through its
 * callback before the call returns. Open and save share one counter of consumed answers, so their
 * order in the page decides which line each gets. A broken or unsuitable answer reaches the page
 * as a dialog error and is used up all the same.
 */
#include "tests/e2e/host/scripted_dialogs.hpp"

#include <fstream>
#include <utility>

namespace orvane::e2e {
namespace {

const char* kind_name(bridge::MessageKind kind) {
    switch (kind) {
        case bridge::MessageKind::info:
            return "info";
        case bridge::MessageKind::warning:
            return "warning";
        case bridge::MessageKind::error:
            return "error";
    }
    // Reached only by a value outside the enumeration; the switch has no default, so compilers can
    // warn when a kind is added.
    return "warning";
}

nlohmann::json filters_json(const std::vector<bridge::FileFilter>& filters) {
    auto list = nlohmann::json::array();
    for (const auto& filter : filters) {
        list.push_back({{"name", filter.name}, {"extensions", filter.extensions}});
    }
    return list;
}

std::string describe(const nlohmann::json& answer) {
    return answer.dump();
}

}  // namespace

ScriptedDialogs::ScriptedDialogs(std::filesystem::path answers, std::filesystem::path log)
    : answers_(std::move(answers)), log_(std::move(log)) {}

// Skips the answers already used, counting only lines that are not empty. With used_ at 1 and the
// lines "/a", an empty one and "/b", the first is passed over, the empty one is not counted and
// "/b" is returned, leaving used_ at 2.
std::expected<nlohmann::json, std::string> ScriptedDialogs::next_answer() {
    std::ifstream in(answers_);
    std::string line;
    std::size_t index = 0;
    while (std::getline(in, line)) {
        if (line.empty()) {
            continue;
        }
        if (index++ < used_) {
            continue;
        }
        // Counted before parsing, so an unreadable line is not met again by the next dialog. When
        // no line is left the counter stays, and an answer appended later is still found.
        ++used_;
        // The last argument turns exceptions off; bad JSON comes back as a discarded value
        // instead.
        auto answer = nlohmann::json::parse(line, nullptr, false);
        if (answer.is_discarded()) {
            return std::unexpected("unreadable dialog answer: " + line);
        }
        if (answer.is_object() && answer.contains("error")) {
            const auto& error = answer["error"];
            return std::unexpected(error.is_string() ? error.get<std::string>() : error.dump());
        }
        return answer;
    }
    return std::unexpected(std::string("no dialog answer queued"));
}

void ScriptedDialogs::record(const nlohmann::json& entry) {
    // Opened for appending and closed again for every entry, so the line is in the file before the
    // dialog is answered.
    std::ofstream out(log_, std::ios::app);
    out << entry.dump() << '\n';
}

void ScriptedDialogs::open(const bridge::OpenDialogOptions& options,
                           std::function<void(bridge::OpenResult)> done) {
    record({{"dialog", "open"},
            {"directory", options.directory},
            {"multiple", options.multiple},
            {"title", options.title},
            {"filters", filters_json(options.filters)}});
    auto answer = next_answer();
    if (!answer) {
        done(std::unexpected(answer.error()));
        return;
    }
    // A null answer leaves the list empty, which is how a cancelled dialog is reported. The number
    // of paths is not compared with options.multiple.
    std::vector<std::string> paths;
    if (answer->is_string()) {
        paths.push_back(answer->get<std::string>());
    } else if (answer->is_array()) {
        for (const auto& path : *answer) {
            // One element that is not a string rejects the whole answer, so no partial list is
            // delivered.
            if (!path.is_string()) {
                done(std::unexpected("unusable open dialog answer: " + describe(*answer)));
                return;
            }
            paths.push_back(path.get<std::string>());
        }
    } else if (!answer->is_null()) {
        done(std::unexpected("unusable open dialog answer: " + describe(*answer)));
        return;
    }
    done(std::move(paths));
}

void ScriptedDialogs::save(const bridge::SaveDialogOptions& options,
                           std::function<void(bridge::SaveResult)> done) {
    record({{"dialog", "save"},
            {"title", options.title},
            {"defaultPath", options.default_path},
            {"filters", filters_json(options.filters)}});
    auto answer = next_answer();
    if (!answer) {
        done(std::unexpected(answer.error()));
        return;
    }
    if (answer->is_null()) {
        // Cancelling is a successful result that holds no path, distinct from the error result
        // used for a dialog that failed.
        done(std::optional<std::string>{});
    } else if (answer->is_string()) {
        done(std::optional<std::string>{answer->get<std::string>()});
    } else {
        done(std::unexpected("unusable save dialog answer: " + describe(*answer)));
    }
}

void ScriptedDialogs::message(const std::string& text, const bridge::MessageOptions& options,
                              std::function<void(bridge::MessageResult)> done) {
    record({{"dialog", "message"},
            {"text", text},
            {"kind", kind_name(options.kind)},
            {"title", options.title}});
    done({});
}

}  // namespace orvane::e2e
