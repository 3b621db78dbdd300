/*
 * Picks the secret store's backend at compile time, Apple's macro first, and passes the limits on
 * only to a real backend.
 */
#include "secrets/backends.hpp"
#include "secrets/secret_store.hpp"

namespace orvane::secrets {

std::unique_ptr<SecretStore> open_system_secret_store(StoreLimits limits) {
#if defined(__APPLE__)
    return make_keychain_store(limits);
#elif defined(ORVANE_SECRETS_LIBSECRET)
    return make_libsecret_store(limits);
#else
    (void)limits;
    return make_null_secret_store();
#endif
}

}  // namespace orvane::secrets
