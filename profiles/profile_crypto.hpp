#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "common/failure.hpp"

namespace orvane::profiles {

// Base64 texts of an encrypted profile list, as they go into the envelope.
struct EncryptedText {
    std::string nonce;       // 12 bytes: always 16 characters
    std::string ciphertext;  // ciphertext followed by the 16-byte tag
};

// AES-256-GCM under the profile file key, with a fresh random 12-byte nonce
// per call. Failures, of kind internal (the cipher, not the data):
// "Encryption init error: {}", "Encryption error: {}".
std::expected<EncryptedText, Failure> encrypt_data(std::string_view plaintext);

// Reverses encrypt_data. Failures: "Decryption init error: {}" (internal);
// what the stored texts hold does not open (local_read): "Nonce decode error: {}",
// "Nonce length error: {}", "Ciphertext decode error: {}", "Decryption error: {}",
// "UTF8 error: {}".
std::expected<std::string, Failure> decrypt_data(std::string_view nonce,
                                                 std::string_view ciphertext);

}  // namespace orvane::profiles
