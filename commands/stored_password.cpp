/*
 * Fills an upload config's empty password from the secret store when the request names a profile
 * instead of carrying one. The reference and the config's login fields form the lookup key, and a
 * failed lookup returns with a cause derived from its kind.
 */
#include "commands/stored_password.hpp"

#include <fmt/format.h>

#include "common/json_fields.hpp"

namespace orvane::commands {

namespace {

// Every kind but not_found and locked falls to store_unavailable, including kinds added later.
ErrorKind cause_of(Failure::Kind kind) {
    switch (kind) {
        case Failure::Kind::not_found:
            return ErrorKind::password_missing;
        case Failure::Kind::locked:
            return ErrorKind::store_locked;
        default:
            return ErrorKind::store_unavailable;
    }
}

}  // namespace

SecretStoreOpener system_secret_store() {
    return [](secrets::StoreLimits limits) { return secrets::open_system_secret_store(limits); };
}

std::expected<void, Failure> fill_stored_password(const nlohmann::json& config_value,
                                                  transfer::UploadConfig& config,
                                                  const SecretStoreOpener& open_store) {
    auto reference = config_value.find(kPasswordFromProfileKey);
    if (reference == config_value.end()) {
        return {};
    }
    // Checked before the early return below, so a malformed reference is refused even when a
    // password was sent.
    if (!reference->is_string()) {
        return std::unexpected(
            Failure{Failure::Kind::invalid_request,
                    fmt::format("invalid type: {}, expected a string for `{}`",
                                json_fields::describe(*reference), kPasswordFromProfileKey)});
    }
    // A password already in the config wins; without a protocol no key can be built, so the
    // password stays empty and the call still succeeds.
    if (!config.password.empty() || !config.protocol) {
        return {};
    }
    // Changing just the port, say 21 to 22, gives a different key.
    const secrets::SecretKey key{reference->get<std::string>(), config.host, config.port,
                                 config.username,
                                 std::string(transfer::protocol_key(*config.protocol))};
    auto password = open_store(kLookupLimits)->lookup(key);
    if (!password) {
        Failure failure = std::move(password.error()).prefixed("Password non disponibile: ");
        failure.cause = cause_of(failure.kind);
        return std::unexpected(std::move(failure));
    }
    // Copies the text, since `password` ends with this call.
    config.password = std::string(password->view());
    return {};
}

}  // namespace orvane::commands
