#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/name_charset.hpp"
#include "transfer/session/session_login.hpp"

namespace orvane::transfer {

enum class Protocol { ftp, ftps, sftp };

// How many connections an upload may open at once: the optional config key
// "connections", 1..8, kDefaultConnections when a request leaves it out. One
// connection is the single sequence of commands, file after file.
constexpr unsigned kMinConnections = 1;
constexpr unsigned kMaxConnections = 8;
constexpr unsigned kDefaultConnections = 3;

// The protocol a key names, compared byte for byte: "ftp", "ftps", "sftp".
std::optional<Protocol> parse_protocol(std::string_view key);
// The key of `protocol`, as parse_protocol reads it.
std::string_view protocol_key(Protocol protocol);

// One upload or remote-check request, as the page sends it.
struct UploadConfig {
    std::string host;
    std::string username;
    std::string password;  // held for the job only; never logged, never in an event or error
    std::uint16_t port = 0;
    // Nothing when the key named none of the three: each command refuses that
    // with its own text.
    std::optional<Protocol> protocol;
    std::string remote_path;
    std::string local_path;
    // Optional key: records an SFTP server's host key at the first contact.
    // Without it a key never seen is refused, so the user can check it first.
    bool accept_new_host_key = false;
    // Optional key "update": "changed" sends only the files that changed
    // since they were last verified on this destination (and those missing
    // on the server); without it every file is sent.
    enum class Update { everything, changed };
    Update update = Update::everything;
    // Optional key "connections": the files are shared out over this many
    // sessions; with one, they go in the single sequence of commands.
    unsigned connections = kDefaultConnections;
    // Optional key "charset", "auto" when left out: the character set file
    // names travel in over FTP and FTPS (see NameCharset). SFTP names are
    // always UTF-8.
    NameCharset charset = NameCharset::automatic;
};

// What the sessions of `config` log in with.
SessionLogin login_of(const UploadConfig& config);

// Which destination a request uploads to, whoever logs in how: the protocol,
// the server, the user, the remote folder and the character set of its names
// (never the password).
struct Destination {
    std::optional<Protocol> protocol;
    std::string host;
    std::uint16_t port = 0;
    std::string username;
    std::string remote_path;
    NameCharset charset = NameCharset::automatic;
};

Destination destination_of(const UploadConfig& config);

// The value of a "charset" key: "auto", "utf-8" or "latin-1". The error is
// the reader's description.
std::expected<NameCharset, std::string> decode_charset(const nlohmann::json& value);

// Every field required except `accept_new_host_key` (a JSON boolean when
// present), `update` (the text "changed" when present), `connections` (a
// JSON integer 1..8 when present) and `charset` ("auto", "utf-8" or
// "latin-1" when present), each left at its default when absent; unknown
// keys ignored, but "sftp_files_per_session", which older callers send, must
// still be an integer 1..8; `port` a JSON integer 0..65535. The error is the
// reader's description, e.g. "missing field `local_path`".
std::expected<UploadConfig, std::string> decode_upload_config(const nlohmann::json& value);

}  // namespace orvane::transfer
