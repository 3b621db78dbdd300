#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/cli/destination.hpp"

namespace orvane::cli {

enum class Verb { deploy, check, profiles_list };

// The deploy options the engine has, as the command line gave them; each
// becomes an optional key of the upload request (see add_deploy_keys).
struct DeployOptions {
    bool update_changed = false;  // --update changed
    bool publish_direct = false;  // --publish direct (at-end otherwise)
    std::optional<unsigned> connections;
    std::vector<std::string> exclude;
    std::optional<std::string> secrets;  // "skip" or "publish"
    bool delete_stale = false;
    bool dry_run = false;
    std::optional<std::string> charset;  // "auto", "utf-8" or "latin-1"
};

// One orvane-cli deploy, check or profiles list, as its command line asks.
struct CommandLine {
    Verb verb = Verb::deploy;
    bool help = false;  // --help: nothing else is looked at
    bool json = false;
    // The destination: a saved profile (`profile` not empty, `remote_path`
    // the folder when given), or a server named by a URL or by the
    // separate options.
    std::string profile;
    std::string remote_path;
    std::optional<Server> server;
    std::string password_file;      // "-": standard input
    std::string trust_host_key;     // "SHA256:..." as OpenSSH prints it, or ""
    std::string trust_certificate;  // "AB:CD:..." (64 hex digits), or ""
    DeployOptions deploy;
    std::string local_dir;
};

// The command line after the program's name (`arguments[0]` is the verb:
// "deploy", "check" or "profiles"). The error is the text to show above the
// usage.
std::expected<CommandLine, std::string> parse_command_line(
    std::span<const std::string_view> arguments);

// Refusals that need the protocol, which a profile tells only once it is
// read: --charset with SFTP, a host key for FTP, a certificate for SFTP or
// plain FTP. The text, or nothing when `protocol` fits the options.
std::optional<std::string> protocol_conflict(const CommandLine& line, transfer::Protocol protocol);

// The optional keys of the upload request the deploy options ask for, put
// into `config` ("publish":"at_end" unless --publish direct).
void add_deploy_keys(nlohmann::json& config, const DeployOptions& options);

// The names of every option the parser knows, in the order of its table, with
// the value each takes ("" for a flag): what --help and the manual must list.
struct OptionName {
    std::string_view name;
    std::string_view value;
};
std::vector<OptionName> option_names();

}  // namespace orvane::cli
