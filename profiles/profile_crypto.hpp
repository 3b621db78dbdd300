#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orvane::profiles {

// Base64 texts of an encrypted profile list, as they go into the envelope.
struct EncryptedText {
    std::string nonce;       // 12 bytes: always 16 characters
    std::string ciphertext;  // ciphertext followed by the 16-byte tag
};

// AES-256-GCM under the profile file key, with a fresh random 12-byte nonce
// per call. Errors: "Encryption init error: {}", "Encryption error: {}".
std::expected<EncryptedText, std::string> encrypt_data(std::string_view plaintext);

// Reverses encrypt_data. Errors: "Decryption init error: {}",
// "Nonce decode error: {}", "Nonce length error: {}", "Ciphertext decode error: {}",
// "Decryption error: {}", "UTF8 error: {}".
std::expected<std::string, std::string> decrypt_data(std::string_view nonce,
                                                     std::string_view ciphertext);

}  // namespace orvane::profiles
