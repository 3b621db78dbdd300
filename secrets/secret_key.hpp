#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::secrets {

// Whom one saved password belongs to: the attributes of our entries in the
// system's secret store. An entry is handed out for exactly these values, so a
// profile whose host, port, user or protocol changed never receives the
// password of the server it named before.
struct SecretKey {
    std::string profile_id;
    std::string host;
    std::uint16_t port = 0;
    std::string username;
    std::string protocol;

    friend bool operator==(const SecretKey&, const SecretKey&) = default;
};

// The longest text field of a key: longer than any host or login name.
inline constexpr std::size_t max_key_field_bytes = 4096;

// Why a key cannot be an entry's key (a text field longer than
// max_key_field_bytes, with a NUL byte, or that is not UTF-8: the stores keep
// attributes as C strings or D-Bus strings); nothing when it can.
std::optional<std::string> key_fault(const SecretKey& key);

// The one text that stands for a key where a store keeps a single text per
// entry (the Keychain's account): "sftp://user@host:22/profile-id", each field
// with "%", ":", "@", "/" and control characters percent-encoded.
std::string key_text(const SecretKey& key);

// The key `key_text` made; nothing for any other text.
std::optional<SecretKey> key_from_text(std::string_view text);

}  // namespace orvane::secrets
