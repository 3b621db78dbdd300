#include "commands/dispatcher.hpp"

#include <fmt/format.h>

#include <array>
#include <exception>
#include <optional>

#include "commands/worker_pool.hpp"
#include "common/json_fields.hpp"
#include "common/json_text.hpp"
#include "profiles/profile_commands.hpp"
#include "profiles/profile_json.hpp"
#include "profiles/stored_passwords.hpp"
#include "transfer/jobs/connection_test.hpp"
#include "transfer/jobs/remote_check.hpp"
#include "transfer/jobs/session_handover.hpp"
#include "transfer/jobs/upload_job.hpp"
#include "transfer/local/folder_preview.hpp"
#include "transfer/net/network_state.hpp"
#include "transfer/run/stderr_diagnostics.hpp"
#include "transfer/session/upload_config.hpp"
#include "transfer/sftp/sftp_known_hosts.hpp"
#include "transfer/trust/cert_pins.hpp"

namespace orvane::commands {

RunningUploads::Registration::Registration(RunningUploads& owner,
                                           std::list<orvane::StopSource>::iterator source)
    : owner_(owner), source_(source) {}

RunningUploads::Registration::~Registration() {
    std::lock_guard lock(owner_.mutex_);
    owner_.sources_.erase(source_);
}

RunningUploads::Registration RunningUploads::add() {
    std::lock_guard lock(mutex_);
    sources_.emplace_back();
    return Registration(*this, std::prev(sources_.end()));
}

void RunningUploads::stop_all() {
    std::lock_guard lock(mutex_);
    for (orvane::StopSource& source : sources_) {
        source.request_stop();
    }
}

namespace {

using nlohmann::json;
using orvane::profiles::Profile;

// An argument's value that does not decode: the description of what is wrong with it.
template <class T>
using Decoded = std::expected<T, Failure>;

std::unexpected<Failure> refused(std::string text) {
    return std::unexpected(Failure{Failure::Kind::invalid_request, std::move(text)});
}

// Looks up argument `key` of `command` and decodes it; a missing key or a value
// of the wrong shape becomes the bridge's argument error.
template <class Decode>
auto argument(std::string_view command, const json& args, std::string_view key, Decode decode)
    -> decltype(decode(args)) {
    auto fail = [&](std::string_view detail) {
        return refused(argument_error(command, key, detail));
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
        return fail(value.error().text);
    }
    return value;
}

// An optional argument, decoded like a required one when its key is there;
// nothing when it is not.
template <class Decode>
auto optional_argument(std::string_view command, const json& args, std::string_view key,
                       Decode decode)
    -> Decoded<std::optional<typename decltype(decode(args))::value_type>> {
    if (!args.is_object() || !args.contains(key)) {
        return std::nullopt;
    }
    auto value = argument(command, args, key, decode);
    if (!value) {
        return std::unexpected(std::move(value.error()));
    }
    return std::optional(std::move(*value));
}

Decoded<std::string> decode_text(const json& value) {
    if (!value.is_string()) {
        return refused(
            fmt::format("invalid type: {}, expected a string", json_fields::describe(value)));
    }
    return value.get<std::string>();
}

Decoded<std::string> decode_language(const json& value) {
    auto text = decode_text(value);
    if (text && *text != "it" && *text != "en") {
        return refused(fmt::format("invalid value: {}, expected \"it\" or \"en\"",
                                   json_fields::describe(value)));
    }
    return text;
}

Decoded<std::vector<Profile>> decode_profiles(const json& value) {
    return orvane::profiles::decode_profile_list(value);
}

Decoded<transfer::UploadConfig> decode_config(const json& value) {
    auto config = transfer::decode_upload_config(value);
    if (!config) {
        return refused(std::move(config.error()));
    }
    return std::move(*config);
}

// The password from the secret store when the request's config names its
// profile instead (stored_password.hpp). The store's failures are the
// command's; a reference that is not a text is the argument error.
Decoded<void> stored_password(std::string_view command, const json& args,
                              transfer::UploadConfig& config, CommandContext& context) {
    auto filled = fill_stored_password(args.at("config"), config, context.open_store);
    if (!filled && filled.error().kind == Failure::Kind::invalid_request) {
        return refused(argument_error(command, "config", filled.error().text));
    }
    return filled;
}

// The request's config with its password, wherever that is kept.
Decoded<transfer::UploadConfig> login_config(std::string_view command, const json& args,
                                             CommandContext& context) {
    auto config = argument(command, args, "config", decode_config);
    if (!config) {
        return config;
    }
    if (auto filled = stored_password(command, args, *config, context); !filled) {
        return std::unexpected(std::move(filled.error()));
    }
    return config;
}

// How long a profile command on the page's thread may wait for the secret
// store in all: the window does not answer meanwhile. A move of many
// passwords into the store that takes longer goes on at the next save.
constexpr secrets::StoreLimits kProfileStoreLimits{.call = std::chrono::seconds(2),
                                                   .total = std::chrono::seconds(5)};

std::unique_ptr<secrets::SecretStore> profile_store(CommandContext& context) {
    return context.open_store(kProfileStoreLimits);
}

Decoded<NameCharset> decode_charset(const json& value) {
    auto charset = transfer::decode_charset(value);
    if (!charset) {
        return refused("invalid value: " + charset.error());
    }
    return *charset;
}

Decoded<std::uint16_t> decode_port(const json& value) {
    if (!value.is_number_integer()) {
        return refused(fmt::format("invalid type: {}, expected u16", json_fields::describe(value)));
    }
    if (const auto port = value.get<std::int64_t>(); port >= 0 && port <= 65535) {
        return static_cast<std::uint16_t>(port);
    }
    return refused(fmt::format("invalid value: {}, expected u16", json_fields::describe(value)));
}

Decoded<bool> decode_flag(const json& value) {
    if (!value.is_boolean()) {
        return refused(
            fmt::format("invalid type: {}, expected a boolean", json_fields::describe(value)));
    }
    return value.get<bool>();
}

void write_certificate(JsonWriter& out, const transfer::CertificateDetails& certificate) {
    out.begin_object()
        .member("issuer", certificate.issuer)
        .member("not_after", certificate.not_after);
    out.member("not_before", certificate.not_before);
    if (certificate.pinned_sha256) {
        out.member("pinned_sha256", *certificate.pinned_sha256);
    }
    out.key("problems").begin_array();
    for (transfer::CertificateProblem problem : certificate.problems) {
        out.value(transfer::problem_name(problem));
    }
    out.end_array();
    out.member("sha256", certificate.sha256).member("subject", certificate.subject).end_object();
}

void write_host_key(JsonWriter& out, const transfer::HostKeyDetails& key) {
    out.begin_object()
        .member("fingerprint", key.fingerprint)
        .member("key", key.key)
        .member("known_hosts", key.known_hosts)
        .member("name", key.name);
    out.key("recorded").begin_array();
    for (const auto& record : key.recorded) {
        out.begin_object()
            .member("fingerprint", record.fingerprint)
            .member("type", record.type)
            .end_object();
    }
    out.end_array();
    out.member("status",
               key.status == transfer::HostKeyDetails::Status::changed ? "changed" : "unknown")
        .member("type", key.type)
        .end_object();
}

// {"ok":true,"host","port","protocol","remote_path","path_exists"} or
// {"ok":false,...,"error"} with the error's "kind" when it has one, and
// "certificate", "host_key" or "server_speaks" when the refusal is one the
// user can act on.
std::string connection_test_json(const transfer::UploadConfig& config,
                                 const transfer::ConnectionTestResult& result) {
    const transfer::ConnectionReport& report = result.report;
    JsonWriter out;
    out.begin_object();
    if (!result.ok && report.certificate) {
        write_certificate(out.key("certificate"), *report.certificate);
    }
    if (!result.ok) {
        out.member("error", result.error);
    }
    if (!result.ok && report.host_key) {
        write_host_key(out.key("host_key"), *report.host_key);
    }
    out.member("host", config.host);
    if (!result.ok && result.error_kind != ErrorKind::unknown) {
        out.member("kind", error_kind_name(result.error_kind));
    }
    out.member("ok", result.ok);
    if (result.ok) {
        out.member("path_exists", result.path_exists);
    }
    out.member("port", config.port);
    if (config.protocol) {
        out.member("protocol", transfer::protocol_key(*config.protocol));
    } else {
        out.key("protocol").null();
    }
    out.member("remote_path", config.remote_path);
    if (!result.ok && report.wrong_protocol) {
        out.member("server_speaks",
                   *report.wrong_protocol == transfer::ServerSpeaks::ftp ? "ftp" : "ssh");
    }
    return std::move(out.end_object()).text();
}

Answer profiles_answer(const std::expected<std::vector<Profile>, Failure>& profiles) {
    if (!profiles) {
        return std::unexpected(profiles.error());
    }
    return orvane::profiles::write_profile_list(*profiles);
}

Answer null_answer(const std::expected<void, Failure>& done) {
    if (!done) {
        return std::unexpected(done.error());
    }
    return std::string("null");
}

// ---- the commands, each decoding its arguments in table order ----

Answer run_load_profiles(const json&, CommandContext& context) {
    return profiles_answer(orvane::profiles::load_profiles(*profile_store(context)));
}

// With "returnSaved": true the answer is the list as saved (the passwords the
// secret store took replaced by their mark) instead of null.
Answer run_save_profiles(const json& args, CommandContext& context) {
    auto profiles = argument("save_profiles", args, "profiles", decode_profiles);
    if (!profiles) {
        return std::unexpected(profiles.error());
    }
    auto return_saved = optional_argument("save_profiles", args, "returnSaved", decode_flag);
    if (!return_saved) {
        return std::unexpected(return_saved.error());
    }
    auto saved = orvane::profiles::save_profiles(*profiles, *profile_store(context));
    if (saved && !return_saved->value_or(false)) {
        return std::string("null");
    }
    return profiles_answer(saved);
}

// With "includePasswords": true the file holds every password, those in the
// secret store read from it; with false none; without the key those of the
// list as sent (a password the page does not have is not written).
Answer run_export_profiles(const json& args, CommandContext& context) {
    auto profiles = argument("export_profiles", args, "profiles", decode_profiles);
    if (!profiles) {
        return std::unexpected(profiles.error());
    }
    auto file_path = argument("export_profiles", args, "filePath", decode_text);
    if (!file_path) {
        return std::unexpected(file_path.error());
    }
    auto include = optional_argument("export_profiles", args, "includePasswords", decode_flag);
    if (!include) {
        return std::unexpected(include.error());
    }
    using orvane::profiles::ExportedPasswords;
    const ExportedPasswords passwords = !include->has_value() ? ExportedPasswords::as_given
                                        : **include           ? ExportedPasswords::with_stored
                                                              : ExportedPasswords::none;
    return null_answer(orvane::profiles::export_profiles(*profiles, *file_path, passwords,
                                                         *profile_store(context)));
}

// Whether passwords are kept in the system's secret store now:
// {"state":"available"}, or {"state":"locked"|"unavailable","error":"..."}
// when they stay in the profile file.
Answer run_secret_store_status(const json&, CommandContext& context) {
    auto available = profile_store(context)->available();
    JsonWriter out;
    out.begin_object();
    if (!available) {
        out.member("error", available.error().text);
    }
    out.member("state", available                                         ? "available"
                        : available.error().kind == Failure::Kind::locked ? "locked"
                                                                          : "unavailable");
    return std::move(out.end_object()).text();
}

Answer run_import_profiles(const json& args, CommandContext&) {
    auto file_path = argument("import_profiles", args, "filePath", decode_text);
    if (!file_path) {
        return std::unexpected(file_path.error());
    }
    return profiles_answer(orvane::profiles::import_profiles(*file_path));
}

Answer run_list_folder_contents(const json& args, CommandContext&) {
    auto path = argument("list_folder_contents", args, "path", decode_text);
    if (!path) {
        return std::unexpected(path.error());
    }
    // With "withUnreadable": true the answer also names what cannot be read:
    // {"files":[…],"unreadable":[…]}; with "charset" beside it, also the
    // files whose names that set cannot carry ("outside_charset"). Without
    // it, the plain list of names.
    auto detailed = args.find("withUnreadable");
    if (detailed != args.end() && detailed->is_boolean() && detailed->get<bool>()) {
        auto charset = optional_argument("list_folder_contents", args, "charset", decode_charset);
        if (!charset) {
            return std::unexpected(charset.error());
        }
        return transfer::folder_preview_json(
            transfer::preview_folder(*path, charset->value_or(NameCharset::automatic)));
    }
    return json_string_array(transfer::list_folder_contents(*path));
}

Answer run_check_remote_dir(const json& args, CommandContext& context) {
    auto config = login_config("check_remote_dir", args, context);
    if (!config) {
        return std::unexpected(config.error());
    }
    auto exists = transfer::check_remote_dir(*config, context.handover);
    if (!exists) {
        return std::unexpected(std::move(exists.error()));
    }
    return std::string(*exists ? "true" : "false");
}

// Runs until the test ends, its 15-s limit passes or `cancel_test_connection` comes.
Answer run_test_connection(const json& args, CommandContext& context) {
    auto config = argument("test_connection", args, "config", decode_config);
    if (!config) {
        return std::unexpected(config.error());
    }
    if (auto filled = stored_password("test_connection", args, *config, context); !filled) {
        if (filled.error().kind == Failure::Kind::invalid_request) {
            return std::unexpected(std::move(filled.error()));
        }
        // No password to test with: the answer says why, as for a refused login.
        transfer::ConnectionTestResult result;
        result.error = filled.error().text;
        result.error_kind = filled.error().error_kind();
        return connection_test_json(*config, result);
    }
    RunningUploads::Registration running = context.connection_tests.add();
    return connection_test_json(*config,
                                transfer::test_connection(*config, {}, {}, running.stop_token()));
}

// Stops every running connection test; answers at once (each test answers
// with kind "cancelled").
Answer run_cancel_test_connection(const json&, CommandContext& context) {
    context.connection_tests.stop_all();
    return std::string("null");
}

// The machine's network now, and whether the server `host`:`port` (both
// optional) takes a connection: what the page's start asks before it shows
// the offline screen.
Answer run_network_status(const json& args, CommandContext&) {
    std::string host;
    std::uint16_t port = 0;
    if (args.is_object() && args.contains("host")) {
        auto text = argument("network_status", args, "host", decode_text);
        if (!text) {
            return std::unexpected(text.error());
        }
        auto number = argument("network_status", args, "port", decode_port);
        if (!number) {
            return std::unexpected(number.error());
        }
        host = std::move(*text);
        port = *number;
    }
    const transfer::NetworkState state = transfer::network_state(host, port);
    JsonWriter out;
    out.begin_object().member("has_network", state.has_network);
    if (state.server_reachable) {
        out.member("server_reachable", *state.server_reachable);
    } else {
        out.key("server_reachable").null();
    }
    return std::move(out.end_object()).text();
}

Answer run_trust_certificate(const json& args, CommandContext&) {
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

Answer run_trust_host_key(const json& args, CommandContext&) {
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
    auto replace = optional_argument("trust_host_key", args, "replace", decode_flag);
    if (!replace) {
        return std::unexpected(replace.error());
    }
    return null_answer(
        transfer::sftp::trust_host_key(*host, *port, *key, replace->value_or(false)));
}

Answer run_upload_folder(const json& args, CommandContext& context) {
    auto config = login_config("upload_folder", args, context);
    if (!config) {
        return std::unexpected(config.error());
    }
    RunningUploads::Registration running = context.uploads.add();
    transfer::StderrDiagnostics diagnostics;
    // The session the remote check just logged in with, when it was for this request.
    auto checked = context.handover.take_for_upload(*config, running.stop_token());
    auto done = transfer::upload_folder(*config, context.events, transfer::SessionOptions{},
                                        diagnostics, {}, running.stop_token(), std::move(checked));
    if (!done) {
        return std::unexpected(std::move(done.error()));
    }
    return std::string("null");
}

// Asks every running upload to stop; answers at once (the uploads answer
// "Upload annullato." when they have stopped).
Answer run_cancel_upload(const json&, CommandContext& context) {
    context.uploads.stop_all();
    return std::string("null");
}

// The page's language ("it" or "en"), told to whoever shows texts outside the
// page (the desktop shell's notification) as a "page-language" event.
Answer run_set_language(const json& args, CommandContext& context) {
    auto language = argument("set_language", args, "language", decode_language);
    if (!language) {
        return std::unexpected(language.error());
    }
    JsonWriter payload;
    payload.begin_object();
    payload.member("language", *language);
    context.events.emit("page-language", std::move(payload.end_object()).text());
    return std::string("null");
}

enum class RunsAs { inline_call, task };

struct CommandEntry {
    std::string_view name;
    RunsAs runs_as;
    Answer (*run)(const json& args, CommandContext& context);
};

constexpr std::array<CommandEntry, 15> command_table{{
    {"load_profiles", RunsAs::inline_call, run_load_profiles},
    {"save_profiles", RunsAs::inline_call, run_save_profiles},
    {"export_profiles", RunsAs::inline_call, run_export_profiles},
    {"import_profiles", RunsAs::inline_call, run_import_profiles},
    {"list_folder_contents", RunsAs::inline_call, run_list_folder_contents},
    {"check_remote_dir", RunsAs::task, run_check_remote_dir},
    {"upload_folder", RunsAs::task, run_upload_folder},
    {"test_connection", RunsAs::task, run_test_connection},
    {"cancel_test_connection", RunsAs::inline_call, run_cancel_test_connection},
    {"network_status", RunsAs::task, run_network_status},
    {"trust_certificate", RunsAs::inline_call, run_trust_certificate},
    {"trust_host_key", RunsAs::inline_call, run_trust_host_key},
    {"cancel_upload", RunsAs::inline_call, run_cancel_upload},
    {"set_language", RunsAs::inline_call, run_set_language},
    {"secret_store_status", RunsAs::inline_call, run_secret_store_status},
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
Answer run_guarded(const CommandEntry& entry, const json& args, CommandContext& context) {
    try {
        return entry.run(args, context);
    } catch (const std::exception& error) {
        return std::unexpected(
            Failure{Failure::Kind::internal, fmt::format("Internal error: {}", error.what())});
    } catch (...) {
        return std::unexpected(Failure{Failure::Kind::internal, "Internal error"});
    }
}

}  // namespace

std::vector<std::string_view> command_names() {
    std::vector<std::string_view> names;
    names.reserve(command_table.size());
    for (const CommandEntry& entry : command_table) {
        names.push_back(entry.name);
    }
    return names;
}

std::string argument_error(std::string_view command, std::string_view key,
                           std::string_view detail) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

std::string duplicate_key_error(std::string_view command, const JsonReadFault& fault) {
    return argument_error(command, fault.key_path.empty() ? fault.key : fault.key_path.front(),
                          fault.text);
}

struct Dispatcher::Impl {
    Impl(EventSink& sink, std::size_t task_threads, SecretStoreOpener opener)
        : open_store(std::move(opener)),
          context{sink, uploads, handover, connection_tests, open_store},
          pool(task_threads) {}
    SecretStoreOpener open_store;
    RunningUploads uploads;
    RunningUploads connection_tests;
    transfer::SessionHandover handover;
    CommandContext context;
    WorkerPool pool;  // last member: joined before the rest goes away
};

Dispatcher::Dispatcher(EventSink& events, std::size_t task_threads, SecretStoreOpener open_store)
    : impl_(std::make_unique<Impl>(events, task_threads, std::move(open_store))) {}

Dispatcher::~Dispatcher() = default;

void Dispatcher::dispatch(std::string_view command, nlohmann::json args, Responder respond) {
    const CommandEntry* entry = find_command(command);
    if (entry == nullptr) {
        respond(refused(fmt::format("Command {} not found", command)));
        return;
    }
    if (entry->runs_as == RunsAs::inline_call) {
        respond(run_guarded(*entry, args, impl_->context));
        return;
    }
    // The task owns its arguments and answer handle; nothing waits for it here.
    impl_->pool.post([entry, args = std::move(args), respond = std::move(respond),
                      &context = impl_->context] { respond(run_guarded(*entry, args, context)); });
}

}  // namespace orvane::commands
