#include "shell/commands/dispatcher.hpp"

#include <fmt/format.h>

#include <array>
#include <exception>

#include "common/json_fields.hpp"
#include "profiles/json_text.hpp"
#include "profiles/profile_commands.hpp"
#include "profiles/profile_json.hpp"
#include "shell/commands/worker_pool.hpp"
#include "transfer/folder_listing.hpp"
#include "transfer/remote_check.hpp"
#include "transfer/upload_config.hpp"
#include "transfer/upload_job.hpp"

namespace orvane::commands {

namespace {

using nlohmann::json;
using orvane::profiles::Profile;

template <class T>
using Decoded = std::expected<T, std::string>;

// Looks up argument `key` of `command` and decodes it; a missing key or a value
// of the wrong shape becomes the bridge's argument error.
template <class Decode>
auto argument(std::string_view command, const json& args, std::string_view key, Decode decode)
    -> decltype(decode(args)) {
    auto fail = [&](std::string_view detail) {
        return std::unexpected(
            fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail));
    };
    if (!args.is_object()) {
        return fail(fmt::format("command {} missing required key {}", command, key));
    }
    auto found = args.find(key);
    if (found == args.end()) {
        return fail(fmt::format("command {} missing required key {}", command, key));
    }
    auto value = decode(*found);
    if (!value) {
        return fail(value.error());
    }
    return value;
}

Decoded<std::string> decode_text(const json& value) {
    if (!value.is_string()) {
        return std::unexpected(
            fmt::format("invalid type: {}, expected a string", json_fields::describe(value)));
    }
    return value.get<std::string>();
}

Decoded<std::vector<Profile>> decode_profiles(const json& value) {
    return orvane::profiles::decode_profile_list(value);
}

Decoded<transfer::UploadConfig> decode_config(const json& value) {
    return transfer::decode_upload_config(value);
}

std::string text_list_json(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        orvane::profiles::append_json_string(out, texts[i]);
    }
    out += ']';
    return out;
}

Answer profiles_answer(const Decoded<std::vector<Profile>>& profiles) {
    if (!profiles) {
        return std::unexpected(profiles.error());
    }
    return orvane::profiles::write_profile_list(*profiles);
}

Answer null_answer(const std::expected<void, std::string>& done) {
    if (!done) {
        return std::unexpected(done.error());
    }
    return std::string("null");
}

// ---- the commands, each decoding its arguments in table order ----

Answer run_load_profiles(const json&, EventSink&) {
    return profiles_answer(orvane::profiles::load_profiles());
}

Answer run_save_profiles(const json& args, EventSink&) {
    auto profiles = argument("save_profiles", args, "profiles", decode_profiles);
    if (!profiles) {
        return std::unexpected(profiles.error());
    }
    return null_answer(orvane::profiles::save_profiles(*profiles));
}

Answer run_export_profiles(const json& args, EventSink&) {
    auto profiles = argument("export_profiles", args, "profiles", decode_profiles);
    if (!profiles) {
        return std::unexpected(profiles.error());
    }
    auto file_path = argument("export_profiles", args, "filePath", decode_text);
    if (!file_path) {
        return std::unexpected(file_path.error());
    }
    return null_answer(orvane::profiles::export_profiles(*profiles, *file_path));
}

Answer run_import_profiles(const json& args, EventSink&) {
    auto file_path = argument("import_profiles", args, "filePath", decode_text);
    if (!file_path) {
        return std::unexpected(file_path.error());
    }
    return profiles_answer(orvane::profiles::import_profiles(*file_path));
}

Answer run_list_folder_contents(const json& args, EventSink&) {
    auto path = argument("list_folder_contents", args, "path", decode_text);
    if (!path) {
        return std::unexpected(path.error());
    }
    // With "withUnreadable": true the answer also names what cannot be read:
    // {"files":[…],"unreadable":[…]}. Without it, the plain list of names.
    auto detailed = args.find("withUnreadable");
    if (detailed != args.end() && detailed->is_boolean() && detailed->get<bool>()) {
        return transfer::folder_preview_json(transfer::preview_folder(*path));
    }
    return text_list_json(transfer::list_folder_contents(*path));
}

Answer run_check_remote_dir(const json& args, EventSink&) {
    auto config = argument("check_remote_dir", args, "config", decode_config);
    if (!config) {
        return std::unexpected(config.error());
    }
    auto exists = transfer::check_remote_dir(*config);
    if (!exists) {
        return std::unexpected(exists.error());
    }
    return std::string(*exists ? "true" : "false");
}

Answer run_upload_folder(const json& args, EventSink& events) {
    auto config = argument("upload_folder", args, "config", decode_config);
    if (!config) {
        return std::unexpected(config.error());
    }
    return null_answer(transfer::upload_folder(*config, events));
}

enum class RunsAs { inline_call, task };

struct CommandEntry {
    std::string_view name;
    RunsAs runs_as;
    Answer (*run)(const json& args, EventSink& events);
};

constexpr std::array<CommandEntry, 7> command_table{{
    {"load_profiles", RunsAs::inline_call, run_load_profiles},
    {"save_profiles", RunsAs::inline_call, run_save_profiles},
    {"export_profiles", RunsAs::inline_call, run_export_profiles},
    {"import_profiles", RunsAs::inline_call, run_import_profiles},
    {"list_folder_contents", RunsAs::inline_call, run_list_folder_contents},
    {"check_remote_dir", RunsAs::task, run_check_remote_dir},
    {"upload_folder", RunsAs::task, run_upload_folder},
}};

const CommandEntry* find_command(std::string_view name) {
    for (const CommandEntry& entry : command_table) {
        if (entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

// Runs a command so that its call is answered whatever happens inside it.
Answer run_guarded(const CommandEntry& entry, const json& args, EventSink& events) {
    try {
        return entry.run(args, events);
    } catch (const std::exception& error) {
        return std::unexpected(fmt::format("Internal error: {}", error.what()));
    } catch (...) {
        return std::unexpected(std::string("Internal error"));
    }
}

}  // namespace

struct Dispatcher::Impl {
    Impl(EventSink& sink, std::size_t task_threads) : events(sink), pool(task_threads) {}
    EventSink& events;
    WorkerPool pool;  // last member: joined before the rest goes away
};

Dispatcher::Dispatcher(EventSink& events, std::size_t task_threads)
    : impl_(std::make_unique<Impl>(events, task_threads)) {}

Dispatcher::~Dispatcher() = default;

void Dispatcher::dispatch(std::string_view command, nlohmann::json args, Responder respond) {
    const CommandEntry* entry = find_command(command);
    if (entry == nullptr) {
        respond(std::unexpected(fmt::format("Command {} not found", command)));
        return;
    }
    if (entry->runs_as == RunsAs::inline_call) {
        respond(run_guarded(*entry, args, impl_->events));
        return;
    }
    // The task owns its arguments and answer handle; nothing waits for it here.
    impl_->pool.post([entry, args = std::move(args), respond = std::move(respond),
                      &events = impl_->events] { respond(run_guarded(*entry, args, events)); });
}

}  // namespace orvane::commands
