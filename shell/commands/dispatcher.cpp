/*
 * Turns a named command with JSON arguments into one answer, either JSON text or an error.
 * dispatch finds the name in a fixed table and runs the entry's function, on the calling thread
 * for quick commands and on the worker pool for those marked as tasks. Each function decodes the
 * arguments it needs, stops at the first bad one, and only then calls into the profile or transfer
 * code. run_guarded stands between the two, so an exception also ends as an error answer. The
 * event sink is shared by all commands and may be used from a pool thread.
 */
#include "shell/commands/dispatcher.hpp"

#include <fmt/format.h>

#include <array>
#include <exception>

#include "common/json_fields.hpp"
#include "common/json_text.hpp"
#include "profiles/profile_commands.hpp"
#include "profiles/profile_json.hpp"
#include "shell/commands/worker_pool.hpp"
#include "transfer/cert_pins.hpp"
#include "transfer/connection_test.hpp"
#include "transfer/folder_listing.hpp"
#include "transfer/remote_check.hpp"
#include "transfer/sftp_known_hosts.hpp"
#include "transfer/upload_config.hpp"
#include "transfer/upload_job.hpp"

namespace orvane::commands {

namespace {

using nlohmann::json;
using orvane::profiles::Profile;

// Either the decoded value or the detail text that argument() wraps into its full message.
template <class T>
using Decoded = std::expected<T, std::string>;

// Looks up argument `key` of `command` and decodes it; a missing key or a value
// of the wrong shape becomes the bridge's argument error.
template <class Decode>
auto argument(std::string_view command, const json& args, std::string_view key, Decode decode)
    -> decltype(decode(args)) {
    // Names both key and command, for example: invalid args `port` for command `trust_host_key`:
    // followed by the detail. The result is a bare std::unexpected, so it converts to whatever
    // expected type the decoder returns.
    auto fail = [&](std::string_view detail) {
        return std::unexpected(
            fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail));
    };
    // Arguments that are not an object, such as null, are reported just like a missing key.
    if (!args.is_object()) {
        return fail(fmt::format("command {} missing required key {}", command, key));
    }
    auto found = args.find(key);
    if (found == args.end()) {
        return fail(fmt::format("command {} missing required key {}", command, key));
    }
    // A key that is present with the value null is not treated as missing; it reaches the decoder,
    // which decides.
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

// Only JSON integers pass: 21.0 and "21" are type errors, while an integer out of range is a value
// error. Port 0 is accepted.
Decoded<std::uint16_t> decode_port(const json& value) {
    if (!value.is_number_integer()) {
        return std::unexpected(
            fmt::format("invalid type: {}, expected u16", json_fields::describe(value)));
    }
    // The range is checked on 64 bits before narrowing; a direct read as uint16_t would wrap 65536
    // to 0 and -1 to 65535. Unsigned values too big for int64_t turn negative here and are refused
    // as well.
    if (const auto port = value.get<std::int64_t>(); port >= 0 && port <= 65535) {
        return static_cast<std::uint16_t>(port);
    }
    return std::unexpected(
        fmt::format("invalid value: {}, expected u16", json_fields::describe(value)));
}

// Takes real JSON booleans only; 1 or "true" is a type error.
Decoded<bool> decode_flag(const json& value) {
    if (!value.is_boolean()) {
        return std::unexpected(
            fmt::format("invalid type: {}, expected a boolean", json_fields::describe(value)));
    }
    return value.get<bool>();
}

json certificate_json(const transfer::CertificateDetails& certificate) {
    // Made an array explicitly, so that a certificate without problems gives [] where a default
    // json would give null.
    json problems = json::array();
    for (transfer::CertificateProblem problem : certificate.problems) {
        problems.push_back(transfer::problem_name(problem));
    }
    json out = {{"subject", certificate.subject},       {"issuer", certificate.issuer},
                {"not_before", certificate.not_before}, {"not_after", certificate.not_after},
                {"sha256", certificate.sha256},         {"problems", std::move(problems)}};
    // The key is left out, not set to null, when no pin is recorded for comparison.
    if (certificate.pinned_sha256) {
        out["pinned_sha256"] = *certificate.pinned_sha256;
    }
    return out;
}

// Any status other than changed is sent as "unknown". `recorded` is an array even when empty, so
// the page can loop over it without a null check.
json host_key_json(const transfer::HostKeyDetails& key) {
    json recorded = json::array();
    for (const auto& record : key.recorded) {
        recorded.push_back({{"type", record.type}, {"fingerprint", record.fingerprint}});
    }
    return {
        {"status", key.status == transfer::HostKeyDetails::Status::changed ? "changed" : "unknown"},
        {"name", key.name},
        {"type", key.type},
        {"fingerprint", key.fingerprint},
        {"key", key.key},
        {"recorded", std::move(recorded)},
        {"known_hosts", key.known_hosts}};
}

// {"ok":true,"host","port","protocol","remote_path","path_exists"} or
// {"ok":false,...,"error"} with the error's "kind" when it has one, and
// "certificate", "host_key" or "server_speaks" when the refusal is one the
// user can act on.
std::string connection_test_json(const transfer::UploadConfig& config,
                                 const transfer::ConnectionTestResult& result) {
    // The tested host, port and path are echoed in both outcomes. `protocol` is null when the
    // config does not set one.
    json out = {
        {"ok", result.ok},
        {"host", config.host},
        {"port", config.port},
        {"protocol",
         config.protocol ? json(std::string(transfer::protocol_key(*config.protocol))) : json()},
        {"remote_path", config.remote_path}};
    if (result.ok) {
        out["path_exists"] = result.path_exists;
    } else {
        out["error"] = result.error;
        // An unknown kind is left out, so the page has only the error text to go by.
        if (result.error_kind != ErrorKind::unknown) {
            out["kind"] = std::string(error_kind_name(result.error_kind));
        }
        const transfer::ConnectionReport& report = result.report;
        if (report.certificate) {
            out["certificate"] = certificate_json(*report.certificate);
        }
        if (report.host_key) {
            out["host_key"] = host_key_json(*report.host_key);
        }
        if (report.wrong_protocol) {
            out["server_speaks"] =
                *report.wrong_protocol == transfer::ServerSpeaks::ftp ? "ftp" : "ssh";
        }
    }
    // The error handler matters: by default dump throws on invalid UTF-8, and a single odd byte in
    // an error text or path would then turn the whole result into an internal error. With replace,
    // such bytes become U+FFFD.
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Builds the JSON array as text directly, without a json tree in between. No texts give "[]".
std::string text_list_json(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        orvane::append_json_string(out, texts[i]);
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

// Success without a value still has to be valid JSON text, hence "null" and not an empty string.
Answer null_answer(const std::expected<void, std::string>& done) {
    if (!done) {
        return std::unexpected(done.error());
    }
    return std::string("null");
}

// A transfer's failure as the page gets it: its text, and the kind the page explains.
CommandError transfer_error(const Failure& failure) {
    return CommandError(failure.text, failure.error_kind());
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

// Both arguments are decoded before anything is exported. A call that is wrong in both is told
// about `profiles` only, as that is decoded first.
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
    // A flag that is missing or not a boolean means the plain list, without an error. Calling find
    // on `args` is fine here because decoding `path` has already shown it to be an object.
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
    // Two levels of result: a check that could not be made is an error answer, while a folder that
    // does not exist is a successful answer of false.
    auto exists = transfer::check_remote_dir(*config);
    if (!exists) {
        return std::unexpected(transfer_error(exists.error()));
    }
    return std::string(*exists ? "true" : "false");
}

// A refused connection is not an error answer: it comes back as a normal value with "ok": false,
// so that the certificate or host key details reach the page. Bad arguments do give an error.
Answer run_test_connection(const json& args, EventSink&) {
    auto config = argument("test_connection", args, "config", decode_config);
    if (!config) {
        return std::unexpected(config.error());
    }
    return connection_test_json(*config, transfer::test_connection(*config));
}

Answer run_trust_certificate(const json& args, EventSink&) {
    auto host = argument("trust_certificate", args, "host", decode_text);
    if (!host) {
        return std::unexpected(host.error());
    }
    auto port = argument("trust_certificate", args, "port", decode_port);
    if (!port) {
        return std::unexpected(port.error());
    }
    auto sha256 = argument("trust_certificate", args, "sha256", decode_text);
    if (!sha256) {
        return std::unexpected(sha256.error());
    }
    return null_answer(transfer::pin_certificate(*host, *port, *sha256));
}

Answer run_trust_host_key(const json& args, EventSink&) {
    auto host = argument("trust_host_key", args, "host", decode_text);
    if (!host) {
        return std::unexpected(host.error());
    }
    auto port = argument("trust_host_key", args, "port", decode_port);
    if (!port) {
        return std::unexpected(port.error());
    }
    auto key = argument("trust_host_key", args, "key", decode_text);
    if (!key) {
        return std::unexpected(key.error());
    }
    // `replace` is optional and defaults to false, but once the key is present it must be a
    // boolean; even null is refused, unlike the lenient flag of list_folder_contents.
    bool replace = false;
    if (args.is_object() && args.contains("replace")) {
        auto flag = argument("trust_host_key", args, "replace", decode_flag);
        if (!flag) {
            return std::unexpected(flag.error());
        }
        replace = *flag;
    }
    return null_answer(transfer::sftp::trust_host_key(*host, *port, *key, replace));
}

// The answer comes only after upload_folder has returned, so the call occupies its pool thread for
// the whole transfer; meanwhile `events` is handed down for reporting.
Answer run_upload_folder(const json& args, EventSink& events) {
    auto config = argument("upload_folder", args, "config", decode_config);
    if (!config) {
        return std::unexpected(config.error());
    }
    if (auto done = transfer::upload_folder(*config, events); !done) {
        return std::unexpected(transfer_error(done.error()));
    }
    return std::string("null");
}

// inline_call answers before dispatch returns, on the caller's thread, so such a command holds the
// caller up for as long as it runs. task moves the work to the pool.
enum class RunsAs { inline_call, task };

// A plain function pointer keeps the table constexpr. Each run function repeats its name as text
// for error messages, so a renamed entry needs the same change there.
struct CommandEntry {
    std::string_view name;
    RunsAs runs_as;
    Answer (*run)(const json& args, EventSink& events);
};

// Keep the array size equal to the number of rows. Too many rows do not compile, but too few leave
// an entry with an empty name and a null function, which an empty command name would match.
constexpr std::array<CommandEntry, 10> command_table{{
    {"load_profiles", RunsAs::inline_call, run_load_profiles},
    {"save_profiles", RunsAs::inline_call, run_save_profiles},
    {"export_profiles", RunsAs::inline_call, run_export_profiles},
    {"import_profiles", RunsAs::inline_call, run_import_profiles},
    {"list_folder_contents", RunsAs::inline_call, run_list_folder_contents},
    {"check_remote_dir", RunsAs::task, run_check_remote_dir},
    {"upload_folder", RunsAs::task, run_upload_folder},
    {"test_connection", RunsAs::task, run_test_connection},
    {"trust_certificate", RunsAs::inline_call, run_trust_certificate},
    {"trust_host_key", RunsAs::inline_call, run_trust_host_key},
}};

// Matches the exact name, case included. The pointer refers to the static table, so a queued task
// can hold it for as long as it likes.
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
    // Only the command itself runs inside the try. respond is called by dispatch with the finished
    // answer, so an exception thrown by respond cannot lead to a second answer for the same call.
    try {
        return entry.run(args, events);
    } catch (const std::exception& error) {
        return std::unexpected(fmt::format("Internal error: {}", error.what()));
    } catch (...) {
        return std::unexpected(std::string("Internal error"));
    }
}

}  // namespace

// Holds the sink by reference, so the sink must outlive the Dispatcher, including the tasks that
// are still running while the pool is joined.
struct Dispatcher::Impl {
    Impl(EventSink& sink, std::size_t task_threads) : events(sink), pool(task_threads) {}
    EventSink& events;
    WorkerPool pool;  // last member: joined before the rest goes away
};

Dispatcher::Dispatcher(EventSink& events, std::size_t task_threads)
    : impl_(std::make_unique<Impl>(events, task_threads)) {}

// Defined here because unique_ptr needs the complete Impl to destroy it, and the header only
// declares that type.
Dispatcher::~Dispatcher() = default;

// Each path hands `respond` on exactly once: for an unknown name, after an inline run, or inside
// the posted task. A caller must therefore accept the answer either during this call or later from
// a pool thread.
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
