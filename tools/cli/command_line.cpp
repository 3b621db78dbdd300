/*
 * Turns the arguments after the program's name into one CommandLine, or into the text of the first
 * refusal met. The verb is read first, because it decides which options of the table are accepted.
 * A single pass then looks each option up in that table and lets its entry check and store the
 * value in a shared Parsing state, while other arguments are set aside. Only after the pass are
 * the folder, the destination and the fit between options and protocol judged, in that order, so
 * options may come in any order. The remaining functions write the deploy options into a JSON
 * request and list the table for help texts.
 */
#include "tools/cli/command_line.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "transfer/trust/cert_pins.hpp"

namespace orvane::cli {

namespace {

// Which verbs take an option.
enum VerbMask : unsigned { kDeploy = 1, kCheck = 2, kProfiles = 4 };

// The bit to test against OptionSpec::verbs. The switch has no default, so a compiler can warn
// when a new verb is not handled here.
unsigned mask_of(Verb verb) {
    switch (verb) {
        case Verb::deploy:
            return kDeploy;
        case Verb::check:
            return kCheck;
        case Verb::profiles_list:
            return kProfiles;
    }
    // Reached only with a value outside the enumerators; an empty mask matches no option, so each
    // one would be refused.
    return 0;
}

// The verb as the user types it, for refusal texts; profiles_list is two words there.
std::string_view verb_name(Verb verb) {
    switch (verb) {
        case Verb::deploy:
            return "deploy";
        case Verb::check:
            return "check";
        case Verb::profiles_list:
            return "profiles list";
    }
    return "";
}

// What the options say before the destination is put together.
struct Parsing {
    // Options that need no comparison with others are written straight into the result; the
    // optionals below wait for put_destination_together.
    CommandLine line;
    // An optional tells "not given" from "given but empty": `--url=` still counts as given and
    // reaches the URL parser as an empty text.
    std::optional<std::string> url;
    std::optional<transfer::Protocol> protocol;
    std::optional<std::string> host;
    // Stays empty when --port is absent, so that the protocol's default can be filled in later.
    std::optional<std::uint16_t> port;
    std::optional<std::string> user;
    std::optional<std::string> remote_path;
    // Arguments that are not options, in their order on the command line; take_positional decides
    // whether the verb allows them.
    std::vector<std::string> positional;
};

using Refusal = std::optional<std::string>;

// A whole number from `low` to `high`, or nothing.
std::optional<unsigned> number_in(std::string_view text, unsigned low, unsigned high) {
    // from_chars takes no sign, no leading space and no base prefix, and reports overflow as an
    // error, so "-1", "+5" and "99999999999" all fail without being wrapped.
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end must be the end of the text: "80x" parses as 80 but stops before the "x" and is
    // refused. An empty text fails with an error code.
    if (error != std::errc{} || end != text.data() + text.size() || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

// "SHA256:" and 43 characters of unpadded Base64: a SHA-256 fingerprint as
// ssh-keygen -l prints it.
bool is_openssh_fingerprint(std::string_view text) {
    // The length is fixed because 32 bytes are 256 bits, which need 43 characters of 6 bits; with
    // the 7 of the prefix the whole text has 50.
    constexpr std::string_view prefix = "SHA256:";
    if (!text.starts_with(prefix) || text.size() != prefix.size() + 43) {
        return false;
    }
    return std::all_of(text.begin() + prefix.size(), text.end(), [](char c) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // can hold for bytes above 127.
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '/';
    });
}

// One row of the option table. The parser handles the syntax (name, `=`, missing value,
// repetition) from these fields, and `apply` handles only the meaning of the value.
struct OptionSpec {
    std::string_view name;
    std::string_view value;  // what the value is, "" for a flag
    // VerbMask bits joined with |; an option whose bits lack the current verb is refused before
    // its value is looked at.
    unsigned verbs;
    // When false, a second use is refused, so `apply` need not care about overwriting an earlier
    // value.
    bool repeatable;
    // Checks and stores the value; an empty Refusal means it was accepted. A plain function
    // pointer suffices because the lambdas in the table capture nothing. Flags are called with an
    // empty value.
    Refusal (*apply)(Parsing& state, std::string_view value);
};

// The array's size is written out, so a new option needs the number raised too. The order of the
// rows is the order option_names reports.
const std::array<OptionSpec, 20> kOptions{{
    {"--profile", "NAME", kDeploy | kCheck, false,
     [](Parsing& s, std::string_view v) -> Refusal {
         if (v.empty()) {
             return "--profile needs the name of a saved profile";
         }
         s.line.profile = v;
         return {};
     }},
    {"--url", "URL", kDeploy | kCheck, false,
     [](Parsing& s, std::string_view v) -> Refusal {
         // Stored unread: parse_destination_url checks it once it is known that no conflicting
         // option was given.
         s.url = v;
         return {};
     }},
    {"--protocol", "ftp|ftps|sftp", kDeploy | kCheck, false,
     [](Parsing& s, std::string_view v) -> Refusal {
         s.protocol = transfer::parse_protocol(v);
         if (!s.protocol) {
             return fmt::format("--protocol is ftp, ftps or sftp, not `{}`", v);
         }
         return {};
     }},
    {"--host", "HOST", kDeploy | kCheck, false,
     [](Parsing& s, std::string_view v) -> Refusal {
         if (v.empty()) {
             return "--host needs a host name or address";
         }
         s.host = v;
         return {};
     }},
    {"--port", "PORT", kDeploy | kCheck, false,
     [](Parsing& s, std::string_view v) -> Refusal {
         const auto port = number_in(v, 1, 65535);
         if (!port) {
             return fmt::format("--port is a number from 1 to 65535, not `{}`", v);
         }
         // The cast cannot lose anything, since number_in has limited the value to 65535.
         s.port = static_cast<std::uint16_t>(*port);
         return {};
     }},
    {"--user", "USER", kDeploy | kCheck, false,
     [](Parsing& s, std::string_view v) -> Refusal {
         if (v.empty()) {
             return "--user needs a login name";
         }
         s.user = v;
         return {};
     }},
    {"--remote-path", "PATH", kDeploy | kCheck, false,
     [](Parsing& s, std::string_view v) -> Refusal {
         if (v.empty()) {
             return "--remote-path needs a folder on the server (/ for the one the login "
                    "starts in)";
         }
         s.remote_path = v;
         return {};
     }},
    {"--password-file", "FILE", kDeploy | kCheck, false,
     [](Parsing& s, std::string_view v) -> Refusal {
         if (v.empty()) {
             return "--password-file needs a file (- for standard input)";
         }
         s.line.password_file = v;
         return {};
     }},
    {"--trust-host-key", "SHA256:...", kDeploy | kCheck, false,
     [](Parsing& s, std::string_view v) -> Refusal {
         if (!is_openssh_fingerprint(v)) {
             return fmt::format(
                 "--trust-host-key takes a fingerprint as ssh-keygen -lf prints "
                 "it, SHA256: and 43 characters, not `{}`",
                 v);
         }
         s.line.trust_host_key = v;
         return {};
     }},
    {"--trust-certificate", "SHA256:...", kDeploy | kCheck, false,
     [](Parsing& s, std::string_view v) -> Refusal {
         // The prefix is optional and known in two spellings, all capitals or all lower case. Only
         // the digits go to normalize_sha256, while the refusal shows the value as typed.
         std::string_view digits = v;
         for (std::string_view prefix : {"SHA256:", "sha256:"}) {
             if (digits.starts_with(prefix)) {
                 digits.remove_prefix(prefix.size());
             }
         }
         auto normalized = transfer::normalize_sha256(std::string(digits));
         if (!normalized) {
             return fmt::format(
                 "--trust-certificate takes a SHA-256 fingerprint, 64 hex digits "
                 "with or without colons (openssl x509 -fingerprint -sha256 "
                 "prints it), not `{}`",
                 v);
         }
         // The normalized form is kept, not the typed one, so input with and without colons ends
         // up alike.
         s.line.trust_certificate = std::move(*normalized);
         return {};
     }},
    {"--update", "changed", kDeploy, false,
     [](Parsing& s, std::string_view v) -> Refusal {
         if (v != "changed") {
             return fmt::format("--update takes `changed`, not `{}`", v);
         }
         s.line.deploy.update_changed = true;
         return {};
     }},
    {"--publish", "at-end|direct", kDeploy, false,
     [](Parsing& s, std::string_view v) -> Refusal {
         if (v != "at-end" && v != "direct") {
             return fmt::format("--publish is at-end or direct, not `{}`", v);
         }
         // `at-end` stores false, the same as leaving the option out.
         s.line.deploy.publish_direct = v == "direct";
         return {};
     }},
    {"--connections", "N", kDeploy, false,
     [](Parsing& s, std::string_view v) -> Refusal {
         // Assigned before it is checked: a value that is no number or out of range leaves the
         // optional empty, which the next line turns into a refusal.
         s.line.deploy.connections =
             number_in(v, transfer::kMinConnections, transfer::kMaxConnections);
         if (!s.line.deploy.connections) {
             return fmt::format("--connections is a number from {} to {}, not `{}`",
                                transfer::kMinConnections, transfer::kMaxConnections, v);
         }
         return {};
     }},
    {"--exclude", "PATTERN", kDeploy, true,
     [](Parsing& s, std::string_view v) -> Refusal {
         if (v.empty()) {
             return "--exclude needs a pattern";
         }
         // Appends, as the option is repeatable; the patterns keep their order on the command
         // line.
         s.line.deploy.exclude.emplace_back(v);
         return {};
     }},
    {"--secrets", "skip|publish", kDeploy, false,
     [](Parsing& s, std::string_view v) -> Refusal {
         if (v != "skip" && v != "publish") {
             return fmt::format("--secrets is skip or publish, not `{}`", v);
         }
         s.line.deploy.secrets = v;
         return {};
     }},
    {"--delete-stale", "", kDeploy, false,
     [](Parsing& s, std::string_view) -> Refusal {
         s.line.deploy.delete_stale = true;
         return {};
     }},
    {"--dry-run", "", kDeploy, false,
     [](Parsing& s, std::string_view) -> Refusal {
         s.line.deploy.dry_run = true;
         return {};
     }},
    {"--charset", "auto|utf-8|latin-1", kDeploy, false,
     [](Parsing& s, std::string_view v) -> Refusal {
         // The parsed character set is only a check here; the text itself is stored, because
         // add_deploy_keys passes it on as a string.
         if (!parse_name_charset(v)) {
             return fmt::format("--charset is auto, utf-8 or latin-1, not `{}`", v);
         }
         s.line.deploy.charset = v;
         return {};
     }},
    {"--json", "", kDeploy | kCheck | kProfiles, false,
     [](Parsing& s, std::string_view) -> Refusal {
         s.line.json = true;
         return {};
     }},
    {"--help", "", kDeploy | kCheck | kProfiles, false,
     [](Parsing& s, std::string_view) -> Refusal {
         s.line.help = true;
         return {};
     }},
}};

// Matches the full name exactly, without abbreviations. The pointer refers into kOptions and stays
// valid as long as the program runs; it is null for an unknown name.
const OptionSpec* find_option(std::string_view name) {
    for (const OptionSpec& spec : kOptions) {
        if (spec.name == name) {
            return &spec;
        }
    }
    return nullptr;
}

// The first option of `names` that was given, or nothing.
std::optional<std::string_view> first_given(const Parsing& state,
                                            std::initializer_list<std::string_view> names) {
    // The order of `names` decides which option is reported, not the command line: `--port 22
    // --host h --profile p` names --host. Only the six destination options below are recognised,
    // so a new one must be added here as well.
    for (std::string_view name : names) {
        if ((name == "--protocol" && state.protocol) || (name == "--host" && state.host) ||
            (name == "--port" && state.port) || (name == "--user" && state.user) ||
            (name == "--remote-path" && state.remote_path) || (name == "--url" && state.url)) {
            return name;
        }
    }
    return std::nullopt;
}

// The destination from the options, once all are read.
Refusal put_destination_together(Parsing& state) {
    CommandLine& line = state.line;
    if (line.verb == Verb::profiles_list) {
        return {};
    }
    // The option refuses an empty name, so a profile that is not empty means --profile was given.
    if (!line.profile.empty()) {
        if (auto other =
                first_given(state, {"--url", "--protocol", "--host", "--port", "--user"})) {
            return fmt::format("{} cannot go with --profile, which names the server already",
                               *other);
        }
        // --remote-path is the one destination option allowed beside --profile; left out, it
        // becomes an empty text.
        line.remote_path = state.remote_path.value_or("");
        return {};
    }
    if (state.url) {
        if (auto other =
                first_given(state, {"--protocol", "--host", "--port", "--user", "--remote-path"})) {
            return fmt::format("{} cannot go with --url, which names the whole destination",
                               *other);
        }
        auto server = parse_destination_url(*state.url);
        if (!server) {
            return std::move(server.error());
        }
        line.server = std::move(*server);
        return {};
    }
    // --port counts here too, so `--port 22` alone is told that --protocol is missing, not that
    // there is no destination at all.
    if (!first_given(state, {"--protocol", "--host", "--port", "--user", "--remote-path"})) {
        return "no destination: give --profile NAME, --url URL, or --protocol, --host, --user "
               "and --remote-path";
    }
    // The first gap in this order is reported; --port is not in the list because it has a default.
    // The first element spells out std::pair since the list's element type is deduced from it, and
    // the braced ones convert to that type.
    for (auto [missing, name] : {std::pair{!state.protocol, "--protocol"},
                                 {!state.host, "--host"},
                                 {!state.user, "--user"},
                                 {!state.remote_path, "--remote-path"}}) {
        if (missing) {
            return fmt::format(
                "{} is missing: a destination without --profile or --url needs "
                "--protocol, --host, --user and --remote-path",
                name);
        }
    }
    Server server;
    // The dereferences here and below rely on the loop above having returned if one of the four
    // was empty.
    server.protocol = *state.protocol;
    server.host = *state.host;
    server.port = state.port.value_or(default_port(*state.protocol));
    server.user = *state.user;
    server.remote_path = *state.remote_path;
    line.server = std::move(server);
    return {};
}

// Checks the arguments that are not options and, for deploy, takes the single local folder from
// them.
Refusal take_positional(Parsing& state) {
    CommandLine& line = state.line;
    if (line.verb != Verb::deploy) {
        if (!state.positional.empty()) {
            return fmt::format("{} takes no folder or other argument, only options: `{}`",
                               verb_name(line.verb), state.positional.front());
        }
        return {};
    }
    for (const std::string& argument : state.positional) {
        if (argument.find("://") != std::string::npos) {
            return fmt::format("give the destination URL with --url: `{}`", argument);
        }
    }
    if (state.positional.empty()) {
        return "LOCAL_DIR is missing: the folder whose files are deployed";
    }
    if (state.positional.size() > 1) {
        return fmt::format("one LOCAL_DIR only, not `{}` and `{}`", state.positional[0],
                           state.positional[1]);
    }
    line.local_dir = state.positional.front();
    return {};
}

// Consumes the verb from the caller's span, which afterwards starts at the first argument behind
// it: one word further for deploy and check, two for `profiles list`. The emptiness checks must
// come before each front(), which is undefined on an empty span.
std::expected<Verb, std::string> read_verb(std::span<const std::string_view>& arguments) {
    if (arguments.empty()) {
        return std::unexpected("missing verb");
    }
    const std::string_view verb = arguments.front();
    arguments = arguments.subspan(1);
    if (verb == "deploy") {
        return Verb::deploy;
    }
    if (verb == "check") {
        return Verb::check;
    }
    if (verb == "profiles") {
        if (arguments.empty() || arguments.front() != "list") {
            return std::unexpected("profiles takes `list`: orvane-cli profiles list");
        }
        arguments = arguments.subspan(1);
        return Verb::profiles_list;
    }
    return std::unexpected(fmt::format("unknown verb `{}`", verb));
}

}  // namespace

// Arguments are handled from left to right and the first refusal ends the parse, so a later
// mistake is reported only once the earlier one is gone.
std::expected<CommandLine, std::string> parse_command_line(
    std::span<const std::string_view> arguments) {
    Parsing state;
    auto verb = read_verb(arguments);
    if (!verb) {
        return std::unexpected(std::move(verb.error()));
    }
    state.line.verb = *verb;
    // Names without their values, so `--port=21 --port 22` is recognised as a repetition. The
    // views point into the caller's arguments, or at a literal for -h.
    std::vector<std::string_view> given;
    bool options_ended = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        // A lone "-" is not an option. After "--" everything is positional, even a second "--",
        // which lets a folder's name begin with a dash.
        if (options_ended || !argument.starts_with('-') || argument == "-") {
            state.positional.emplace_back(argument);
            continue;
        }
        if (argument == "--") {
            options_ended = true;
            continue;
        }
        if (argument == "-h") {
            argument = "--help";
        }
        // Splits at the first `=` only, so a value may contain more of them. Without one, find
        // returns npos and substr yields the whole argument.
        const std::size_t equals = argument.find('=');
        const std::string_view name = argument.substr(0, equals);
        const OptionSpec* spec = find_option(name);
        if (spec == nullptr) {
            // Looked at only after the table lookup failed, to explain the absence instead of
            // calling it unknown. The texts use `name`, so a value attached with `=` is not
            // echoed.
            if (name == "--password") {
                return std::unexpected(
                    "there is no --password: the process list would show it to every user of "
                    "this computer; give it in ORVANE_PASSWORD or with --password-file");
            }
            return std::unexpected(fmt::format("unknown option `{}`", name));
        }
        if ((spec->verbs & mask_of(state.line.verb)) == 0) {
            return std::unexpected(
                fmt::format("{} is not an option of {}", name, verb_name(state.line.verb)));
        }
        if (!spec->repeatable && std::find(given.begin(), given.end(), name) != given.end()) {
            return std::unexpected(fmt::format("{} is given twice", name));
        }
        given.push_back(name);
        std::string_view value;
        if (spec->value.empty()) {
            if (equals != std::string_view::npos) {
                return std::unexpected(fmt::format("{} takes no value", name));
            }
        } else if (equals != std::string_view::npos) {
            // May be empty, as in `--host=`; whether that is acceptable is left to the option's
            // `apply`.
            value = argument.substr(equals + 1);
        } else if (i + 1 < arguments.size() && !arguments[i + 1].starts_with("--")) {
            // Moves the loop past the value as well. Only a leading "--" stops an argument from
            // being taken: `--password-file -` works, `--user --host h` reports that --user needs
            // a value, and a value that begins with two dashes must be attached with `=`.
            value = arguments[++i];
        } else {
            return std::unexpected(fmt::format("{} needs a value: {} {}", name, name, spec->value));
        }
        if (Refusal refused = spec->apply(state, value)) {
            return std::unexpected(std::move(*refused));
        }
        // Returns before the folder and destination are required, so `deploy --help` succeeds
        // alone. A mistake further left has already been refused by then.
        if (state.line.help) {
            // The move is written out because a member of a local variable is not moved implicitly
            // on return.
            return std::move(state.line);
        }
    }
    // Comes before the destination so that a URL given without --url gets its own hint instead of
    // "no destination".
    if (Refusal refused = take_positional(state)) {
        return std::unexpected(std::move(*refused));
    }
    if (Refusal refused = put_destination_together(state)) {
        return std::unexpected(std::move(*refused));
    }
    // Empty with --profile, where the protocol is not known yet, and for `profiles list`; the
    // check is skipped in both cases.
    if (state.line.server) {
        if (Refusal refused = protocol_conflict(state.line, state.line.server->protocol)) {
            return std::unexpected(std::move(*refused));
        }
    }
    return std::move(state.line);
}

std::optional<std::string> protocol_conflict(const CommandLine& line, transfer::Protocol protocol) {
    // Tests whether the option was given, not its value, so even `--charset auto` is refused for
    // SFTP.
    if (line.deploy.charset && protocol == transfer::Protocol::sftp) {
        return "--charset is for FTP and FTPS: SFTP names are always UTF-8";
    }
    if (!line.trust_host_key.empty() && protocol != transfer::Protocol::sftp) {
        return "--trust-host-key is for SFTP servers; an FTPS server shows a certificate "
               "(--trust-certificate)";
    }
    if (!line.trust_certificate.empty() && protocol != transfer::Protocol::ftps) {
        return protocol == transfer::Protocol::sftp
                   ? "--trust-certificate is for FTPS servers; an SFTP server shows a host key "
                     "(--trust-host-key)"
                   : "--trust-certificate is for FTPS servers; plain FTP has no certificate";
    }
    return std::nullopt;
}

// Optional keys are written only when asked for; an unset flag leaves its key untouched and is not
// written as false. `config` must be a JSON object or null, since indexing another kind by a key
// throws.
void add_deploy_keys(nlohmann::json& config, const DeployOptions& options) {
    if (options.update_changed) {
        config["update"] = "changed";
    }
    // Written each time, replacing an earlier value. The JSON spelling has an underscore where the
    // command line has a hyphen.
    config["publish"] = options.publish_direct ? "direct" : "at_end";
    if (options.connections) {
        config["connections"] = *options.connections;
    }
    if (!options.exclude.empty()) {
        config["exclude"] = options.exclude;
    }
    if (options.secrets) {
        config["secrets"] = *options.secrets;
    }
    if (options.delete_stale) {
        config["delete_stale"] = true;
    }
    if (options.dry_run) {
        config["dry_run"] = true;
    }
    if (options.charset) {
        config["charset"] = *options.charset;
    }
}

// The views refer to string literals in the table, so they outlive the returned vector.
std::vector<OptionName> option_names() {
    std::vector<OptionName> names;
    for (const OptionSpec& spec : kOptions) {
        names.push_back({spec.name, spec.value});
    }
    return names;
}

}  // namespace orvane::cli
