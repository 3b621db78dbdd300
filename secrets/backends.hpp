#pragma once

// The stores behind `open_system_secret_store`, each in its own file and
// built only where its system library is.

#include <memory>

#include "secrets/secret_store.hpp"

namespace orvane::secrets {

// The Secret Service on the D-Bus session bus, through libsecret (Linux).
std::unique_ptr<SecretStore> make_libsecret_store(StoreLimits limits);

// The login Keychain's generic passwords, through the Security framework (macOS).
std::unique_ptr<SecretStore> make_keychain_store(StoreLimits limits);

}  // namespace orvane::secrets
