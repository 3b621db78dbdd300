#pragma once

// A transfer request may name the profile it comes from instead of carrying
// its password: the config key "password_from_profile" with the profile's id,
// beside an empty "password". The command layer then reads the password from
// the system's secret store under that profile's key (its id and the
// request's host, port, user and protocol) before the job starts, so the
// password never crosses the bridge.

#include <expected>
#include <functional>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/failure.hpp"
#include "secrets/secret_store.hpp"
#include "transfer/session/upload_config.hpp"

namespace orvane::commands {

inline constexpr std::string_view kPasswordFromProfileKey = "password_from_profile";

// Opens the system's secret store for one command with these limits.
using SecretStoreOpener =
    std::function<std::unique_ptr<secrets::SecretStore>(secrets::StoreLimits)>;

// The store of this system (open_system_secret_store).
SecretStoreOpener system_secret_store();

// How long a lookup before a connection may wait for the store.
inline constexpr secrets::StoreLimits kLookupLimits{.call = std::chrono::seconds(5),
                                                    .total = std::chrono::seconds(5)};

// Puts the stored password into `config` when `config_value` (the request's
// config object, already decoded into `config`) names a profile and the
// password is empty; a password typed by the user wins over the store. A
// protocol the request does not name is left to the command to refuse.
// Failures: invalid_request when the key is not a text (its detail for the
// argument error); else the store's kind, with the cause the page explains
// by asking for the password: password_missing (no entry), store_locked,
// store_unavailable (no store, no answer, any other failure).
std::expected<void, Failure> fill_stored_password(const nlohmann::json& config_value,
                                                  transfer::UploadConfig& config,
                                                  const SecretStoreOpener& open_store);

}  // namespace orvane::commands
