/*
 * Turns a JSON request into an UploadConfig and derives from it the login and the destination that
 * sessions work with. decode_upload_config checks the fields one after another and returns at the
 * first fault, so a caller gets either a complete config or one error text. Optional keys
 * overwrite the defaults the config was constructed with. The protocol is the exception to strict
 * checking: an unknown name still decodes, as an empty optional.
 */
#include "transfer/session/upload_config.hpp"

#include <fmt/format.h>

#include "common/json_fields.hpp"

namespace orvane::transfer {

namespace {

// An optional whole number from kMinConnections to kMaxConnections under `key`.
std::expected<std::optional<unsigned>, std::string> decode_count(const nlohmann::json& value,
                                                                 const char* key) {
    auto found = value.find(key);
    if (found == value.end()) {
        // An absent key is a success holding an empty optional, which lets the caller tell it from
        // a refused value and apply its own default.
        return std::nullopt;
    }
    const auto refusal = [&](std::string_view what) {
        return std::unexpected(fmt::format("invalid {}: {}, expected {} {}..{}", what,
                                           json_fields::describe(*found), key, kMinConnections,
                                           kMaxConnections));
    };
    // A number written as 3.0 is a floating-point value in JSON and is refused here, as is null:
    // only leaving the key out counts as absent.
    if (!found->is_number_integer()) {
        return refusal("type");
    }
    // Compared as a signed 64-bit number before it is narrowed, so -1 is refused as out of range
    // instead of wrapping to a large unsigned count.
    const auto wanted = found->get<std::int64_t>();
    if (wanted < std::int64_t{kMinConnections} || wanted > std::int64_t{kMaxConnections}) {
        return refusal("value");
    }
    return static_cast<unsigned>(wanted);
}

}  // namespace

std::optional<Protocol> parse_protocol(std::string_view key) {
    if (key == "ftp") {
        return Protocol::ftp;
    }
    if (key == "ftps") {
        return Protocol::ftps;
    }
    if (key == "sftp") {
        return Protocol::sftp;
    }
    return std::nullopt;
}

std::string_view protocol_key(Protocol protocol) {
    switch (protocol) {
        case Protocol::ftp:
            return "ftp";
        case Protocol::ftps:
            return "ftps";
        case Protocol::sftp:
            return "sftp";
    }
    return "";
}

SessionLogin login_of(const UploadConfig& config) {
    // Filled by position: the order must follow the members of SessionLogin. Host, username and
    // password are all strings, so a swapped pair would still compile.
    return {config.host, config.port, config.username, config.password, config.accept_new_host_key};
}

Destination destination_of(const UploadConfig& config) {
    // Also by position, in the order of Destination, where the remote path comes after the
    // username.
    return {config.protocol, config.host,        config.port,
            config.username, config.remote_path, config.charset};
}

std::expected<NameCharset, std::string> decode_charset(const nlohmann::json& value) {
    if (auto known =
            value.is_string() ? parse_name_charset(value.get<std::string>()) : std::nullopt) {
        return *known;
    }
    return std::unexpected(
        fmt::format(R"({}, expected "auto", "utf-8" or "latin-1")", json_fields::describe(value)));
}

std::expected<UploadConfig, std::string> decode_upload_config(const nlohmann::json& value) {
    namespace fields = orvane::json_fields;
    // Has to come first: the lookups by key below expect an object.
    if (auto object = fields::require_object(value, "struct UploadConfig"); !object) {
        return std::unexpected(object.error());
    }
    UploadConfig config;
    // Fields in record order, so the first fault reported is the first one met.
    auto host = fields::text(value, "host");
    if (!host)
        return std::unexpected(host.error());
    auto username = fields::text(value, "username");
    if (!username)
        return std::unexpected(username.error());
    auto password = fields::text(value, "password");
    if (!password)
        return std::unexpected(password.error());
    auto port = fields::u16(value, "port");
    if (!port)
        return std::unexpected(port.error());
    // Only checked to be a text here; which protocol it names is settled at the end.
    auto protocol = fields::text(value, "protocol");
    if (!protocol)
        return std::unexpected(protocol.error());
    auto remote_path = fields::text(value, "remote_path");
    if (!remote_path)
        return std::unexpected(remote_path.error());
    auto local_path = fields::text(value, "local_path");
    if (!local_path)
        return std::unexpected(local_path.error());

    if (auto accept = value.find("accept_new_host_key"); accept != value.end()) {
        if (!accept->is_boolean()) {
            return std::unexpected(
                fmt::format("invalid type: {}, expected a boolean", fields::describe(*accept)));
        }
        config.accept_new_host_key = accept->get<bool>();
    }

    if (auto update = value.find("update"); update != value.end()) {
        // The left test shields the right one, since get would throw on a number. Even
        // "everything" is refused: the full upload is requested by leaving the key out.
        if (!update->is_string() || update->get<std::string>() != "changed") {
            return std::unexpected(fmt::format(
                "invalid value for `update`: {}, expected \"changed\"", fields::describe(*update)));
        }
        config.update = UploadConfig::Update::changed;
    }

    if (auto charset = value.find("charset"); charset != value.end()) {
        auto known = decode_charset(*charset);
        if (!known) {
            return std::unexpected("invalid value for `charset`: " + known.error());
        }
        config.charset = *known;
    }

    auto connections = decode_count(value, "connections");
    if (!connections) {
        return std::unexpected(std::move(connections.error()));
    }
    // Absent, the count stays at kDefaultConnections, so a request without the key gets 3.
    config.connections = connections->value_or(config.connections);
    // Once the SFTP sessions a run's connections could share; they bought
    // nothing, every connection has its own now. Older callers still send it.
    if (auto shared = decode_count(value, "sftp_files_per_session"); !shared) {
        // Checked for its range, then dropped: no field of the config receives it.
        return std::unexpected(std::move(shared.error()));
    }

    // The texts are moved out only now that no check can fail any more; the decoded values must
    // not be read after this.
    config.host = std::move(*host);
    config.username = std::move(*username);
    config.password = std::move(*password);
    config.port = *port;
    // "FTP" in capitals or an unknown name leaves this empty without an error, so users of the
    // config must test it before reading it.
    config.protocol = parse_protocol(*protocol);
    config.remote_path = std::move(*remote_path);
    config.local_path = std::move(*local_path);
    return config;
}

}  // namespace orvane::transfer
