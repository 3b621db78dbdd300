/*
 * Runs the deploy, check and profiles list verbs from the parsed command line to the exit status.
 * run_verb checks the local folder, takes the environment's password, then sets up the report,
 * sink, dispatcher and signal handling in that order. resolve_target turns a server or a profile
 * name into one Target, obtain_password finds the password for it, and both go into a JSON config
 * that run_check or run_deploy works from. Helpers that fail print their message to stderr and
 * hand back the exit status, so run_verb just returns it.
 */
#include "tools/cli/verbs.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.hpp"
#include "common/json_text.hpp"
#include "profiles/profile_json.hpp"
#include "secrets/secret_text.hpp"
#include "tools/cli/command_line.hpp"
#include "tools/cli/deploy_run.hpp"
#include "tools/cli/deploy_sink.hpp"
#include "tools/cli/dispatcher_call.hpp"
#include "tools/cli/help_text.hpp"
#include "tools/cli/password.hpp"
#include "tools/cli/signal_stop.hpp"

namespace orvane::cli {

namespace {

using nlohmann::json;
using profiles::Profile;

// Prints the mistake and the usage text, then gives the usage exit status. A string_view need not
// end in NUL, so both are printed with an explicit length.
int usage_mistake(std::string_view detail) {
    const std::string_view usage = verb_usage();
    std::fprintf(stderr, "orvane-cli: %.*s\n%.*s", static_cast<int>(detail.size()), detail.data(),
                 static_cast<int>(usage.size()), usage.data());
    return static_cast<int>(ExitStatus::usage);
}

int failure_status(const Failure& failure) {
    std::fprintf(stderr, "orvane-cli: %s\n", failure.text.c_str());
    return static_cast<int>(ExitStatus::failed);
}

// Either step can fail: the dispatcher's call, or reading its JSON answer as a profile list. Both
// come back as a Failure, and nothing is printed here.
std::expected<std::vector<Profile>, Failure> saved_profiles(commands::Dispatcher& dispatcher) {
    auto answer = call(dispatcher, "load_profiles", json::object());
    if (!answer) {
        return std::unexpected(std::move(answer.error()));
    }
    return profiles::read_profile_list(*answer);
}

std::string profile_label(const Profile& profile) {
    return fmt::format("{}://{}@{}:{}{}", profile.protocol, profile.username, profile.host,
                       profile.port, profile.base_path);
}

// For people, the names are padded to the longest one so that the addresses line up. As JSON, each
// profile is an object on a line of its own, and an empty list prints nothing, so a reader of the
// output need not tell a message from data.
int list_profiles(commands::Dispatcher& dispatcher, bool as_json) {
    auto saved = saved_profiles(dispatcher);
    if (!saved) {
        return failure_status(saved.error());
    }
    if (saved->empty() && !as_json) {
        std::puts("No saved profiles: the Orvane window saves them.");
    }
    // The whole list is measured before the first line is printed: with names of 4 and 9 bytes,
    // the width is 9 for both lines.
    std::size_t width = 0;
    for (const Profile& profile : *saved) {
        width = std::max(width, profile.name.size());
    }
    for (const Profile& profile : *saved) {
        std::string line;
        if (as_json) {
            // The password itself stays out of the output; password_saved tells just whether the
            // profile has one.
            JsonWriter out;
            out.begin_object()
                .member("name", profile.name)
                .member("protocol", profile.protocol)
                .member("host", profile.host)
                .member("port", profile.port)
                .member("username", profile.username)
                .member("base_path", profile.base_path)
                .member("product", profile.product)
                .member("password_saved", !profile.password.empty())
                .end_object();
            line = std::move(out).text();
        } else {
            line = fmt::format("{:<{}}  {}", profile.name, width, profile_label(profile));
        }
        std::puts(line.c_str());
    }
    std::fflush(stdout);
    return 0;
}

// What the command line names: the server, and the profile it came from.
struct Target {
    Server server;
    std::optional<Profile> profile;
};

// The error is an exit status and not a Failure: the message has been printed by the time it is
// returned, so the caller must not print another.
std::expected<Target, int> resolve_target(commands::Dispatcher& dispatcher,
                                          const CommandLine& line) {
    // A server given on the command line needs no profile, so the saved ones are not loaded and
    // the target carries none.
    if (line.server) {
        return Target{*line.server, std::nullopt};
    }
    auto saved = saved_profiles(dispatcher);
    if (!saved) {
        return std::unexpected(failure_status(saved.error()));
    }
    // Points into `saved`, which must stay unchanged while it is in use. The loop goes on after a
    // match, since a second profile of the same name makes the choice ambiguous and is refused
    // rather than settled by order.
    const Profile* found = nullptr;
    for (const Profile& profile : *saved) {
        if (profile.name != line.profile) {
            continue;
        }
        if (found != nullptr) {
            return std::unexpected(usage_mistake(fmt::format(
                "two profiles are named `{}`: rename one in the Orvane window", line.profile)));
        }
        found = &profile;
    }
    if (found == nullptr) {
        return std::unexpected(usage_mistake(fmt::format(
            "no profile is named `{}` (orvane-cli profiles list shows them)", line.profile)));
    }
    // The profile stores its protocol as text, so a saved value may be one that parse_protocol
    // does not know; that ends here, before any connection is tried.
    const auto protocol = transfer::parse_protocol(found->protocol);
    if (!protocol) {
        return std::unexpected(usage_mistake(
            fmt::format("the profile `{}` names the protocol `{}`, none of ftp, ftps and sftp",
                        line.profile, found->protocol)));
    }
    // The folder the window's connection check looks at, unless another is asked for.
    std::string folder = line.remote_path.empty() ? found->base_path : line.remote_path;
    // The folder is the command line's, else the profile's base path, else "/". The target holds
    // copies, because `saved` and the profile that `found` points to end with this function.
    Target target{Server{*protocol, found->host, found->port, found->username,
                         folder.empty() ? std::string(1, '/') : std::move(folder)},
                  *found};
    // Options that do not fit the protocol can be checked no earlier for a profile, as its
    // protocol is known just now.
    if (auto conflict = protocol_conflict(line, *protocol)) {
        return std::unexpected(usage_mistake(*conflict));
    }
    return target;
}

std::string_view origin_text(PasswordOrigin origin) {
    switch (origin) {
        case PasswordOrigin::file:
            return "password from --password-file";
        case PasswordOrigin::environment:
            return "password from ORVANE_PASSWORD";
        case PasswordOrigin::profile:
            return "password from the profile";
        case PasswordOrigin::secret_store:
            return "password from the secret store";
        case PasswordOrigin::terminal:
            return "password typed";
    }
    return "";
}

}  // namespace

int run_verb(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    auto parsed = parse_command_line(arguments);
    if (!parsed) {
        return usage_mistake(parsed.error());
    }
    const CommandLine& line = *parsed;
    if (line.help) {
        const std::string_view help = deploy_help();
        std::fwrite(help.data(), 1, help.size(), stdout);
        return 0;
    }
    // Stays empty for the other verbs; check passes it on as an empty local_path.
    std::string local_dir;
    if (line.verb == Verb::deploy) {
        std::error_code error;
        if (!std::filesystem::is_directory(line.local_dir, error)) {
            return usage_mistake(fmt::format("LOCAL_DIR `{}` is not a folder", line.local_dir));
        }
        // As the window's folder dialog gives it: the same folder is always
        // the same request.
        local_dir = std::filesystem::absolute(line.local_dir, error).lexically_normal().string();
        // Normalizing keeps a trailing slash: run in /srv, "./site/" becomes "/srv/site/" and here
        // "/srv/site". The size test leaves the root "/" whole.
        if (local_dir.size() > 1 && local_dir.ends_with('/')) {
            local_dir.pop_back();
        }
    }
    // Read while this is the only thread.
    std::optional<std::string> environment_password = take_environment_password();

    const OutputForm form = output_form(line.json);
    auto report = make_report(form, stdout, stderr);
    // The order of these declarations matters: the sink refers to the report and the dispatcher to
    // the sink. `stop` comes last and so is destroyed first, while the dispatcher its action
    // refers to still exists.
    DeploySink sink(*report);
    commands::Dispatcher dispatcher(sink);
    SignalStop stop;
    stop.on_stop([&dispatcher] { cancel_running(dispatcher); });

    // Listing needs neither a target nor a password, so it leaves before both.
    if (line.verb == Verb::profiles_list) {
        return list_profiles(dispatcher, line.json);
    }
    auto target = resolve_target(dispatcher, line);
    if (!target) {
        return target.error();
    }
    const Server& server = target->server;
    PasswordSources sources;
    sources.password_file = line.password_file;
    sources.environment = std::move(environment_password);
    // A pointer into `target`, which therefore has to outlive obtain_password.
    sources.profile = target->profile ? &*target->profile : nullptr;
    sources.prompt_for = fmt::format("{}@{}", server.user, server.host);
    // Lets a signal end the wait for a typed password.
    sources.stop_fd = stop.stopped_fd();
    auto password = obtain_password(sources);
    if (!password) {
        // A stop during the password prompt is reported through the sink as a cancelled run with
        // its own exit status; any other password failure counts as a usage mistake.
        if (password.error().kind == Failure::Kind::cancelled) {
            sink.finish(cancelled_outcome());
            return static_cast<int>(ExitStatus::cancelled);
        }
        return usage_mistake(password.error().text);
    }

    json config = {{"host", server.host},
                   {"username", server.user},
                   {"password", password->text},
                   {"port", server.port},
                   {"protocol", transfer::protocol_key(server.protocol)},
                   {"remote_path", server.remote_path},
                   {"local_path", local_dir}};
    // config took its own copy of the password above, so this one can be wiped. From here on, just
    // password->origin is read.
    secrets::wipe_string(password->text);
    if (line.verb == Verb::check) {
        sink.note(
            fmt::format("Checking {} ({}).", server_label(server), origin_text(password->origin)));
        return static_cast<int>(run_check(dispatcher, line, config, sink, stop));
    }
    // Only a deploy has these settings, so they are added after check has returned.
    add_deploy_keys(config, line.deploy);
    sink.note(fmt::format("Deploying {} to {} ({}).", local_dir, server_label(server),
                          origin_text(password->origin)));
    return static_cast<int>(run_deploy(dispatcher, line, config, sink, stop, form));
}

}  // namespace orvane::cli
