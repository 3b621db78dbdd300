#pragma once

// The system's secret store, behind one small interface: the Secret Service
// on Linux (libsecret), the Keychain on macOS, and a store that is never
// there for every other case. GUI-free; each call answers within its limit.

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string_view>
#include <vector>

#include "common/failure.hpp"
#include "secrets/secret_key.hpp"
#include "secrets/secret_text.hpp"

namespace orvane::secrets {

// The largest password taken or handed out: far above any login's, far
// below what would hurt if a store sent more.
inline constexpr std::size_t max_secret_bytes = 64 * 1024;
// The most entries `list` reads.
inline constexpr std::size_t max_entries = 10'000;

struct StoreLimits {
    // How long one call may take from its start to its answer, connecting
    // to the store included. A store that answers no sooner fails the call
    // with Kind::timeout.
    std::chrono::milliseconds call{5000};
    // How long all calls of one store together may take, counted from its
    // opening: a call is cut short where that time ends, and one made later
    // fails at once, both with Kind::timeout. A store opened for one command
    // bounds that command's wait however many passwords it handles.
    std::chrono::milliseconds total = std::chrono::milliseconds::max();
};

// One caller's view of the store. An instance is used by one thread at a
// time; it may keep its connection to the store from one call to the next
// (a move-in of many passwords opens it once) and opens it again after a
// failure.
//
// Failure kinds: no_store (no D-Bus session, no Secret Service, none on this
// platform), locked (the store or the entry's collection is locked; nothing
// was read or changed), refused (the store answered no: a read-only disk,
// no collection to write into), not_found (no entry for the key), timeout
// (no answer within the limit), invalid_request (a key or password we will
// not send), invalid_reply / internal (anything else). No text ever holds a
// password.
class SecretStore {
  public:
    virtual ~SecretStore() = default;

    // Whether passwords can be stored and read now.
    virtual std::expected<void, Failure> available() = 0;

    // Saves `secret` under `key`, replacing the entry with the same key. Only
    // a success means the store has confirmed it. `label` is what the
    // store's own window shows for the entry.
    virtual std::expected<void, Failure> store(const SecretKey& key, std::string_view label,
                                               const SecretText& secret) = 0;

    // The password saved under exactly `key`; not_found when there is none,
    // locked when there is one the store will not open now.
    virtual std::expected<SecretText, Failure> lookup(const SecretKey& key) = 0;

    // Removes the entry saved under `key`. An entry that is not there is
    // already removed: success.
    virtual std::expected<void, Failure> remove(const SecretKey& key) = 0;

    // The keys of all our entries (other programs' entries never show), in
    // no particular order.
    virtual std::expected<std::vector<SecretKey>, Failure> list() = 0;
};

// The store of this system: the Secret Service or the Keychain; on a system
// with neither, the store that is never there.
std::unique_ptr<SecretStore> open_system_secret_store(StoreLimits limits = {});

// A store that is never there: every call fails with Kind::no_store.
std::unique_ptr<SecretStore> make_null_secret_store();

}  // namespace orvane::secrets
