/*
 * Seals a text with AES-256-GCM and opens it again, with Base64 on the outside. Encryption draws a
 * nonce, encrypts, appends the tag and encodes both results; decryption decodes them, checks their
 * lengths, decrypts, and hands out the text only once the tag and the UTF-8 check have passed.
 * Both directions share check_key and gcm_context, whose failures do not name a direction, so each
 * caller adds its own prefix.
 */
#include "profiles/profile_crypto.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <climits>
#include <memory>

#include "common/openssl_error.hpp"
#include "common/unique_handle.hpp"
#include "common/utf8.hpp"
#include "profiles/base64.hpp"

#ifndef ORVANE_PROFILE_FILE_KEY
#error "ORVANE_PROFILE_FILE_KEY must be set by the build"
#endif

namespace orvane::profiles {

namespace {

constexpr std::size_t key_length = 32;
constexpr std::size_t nonce_length = 12;
constexpr std::size_t tag_length = 16;

// The key is a build setting; the build refuses any value that is not 32 characters.
constexpr std::string_view profile_file_key = ORVANE_PROFILE_FILE_KEY;

using CipherContext = UniqueHandle<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

// The cipher itself could not be set up or run: nothing to do with the file.
Failure cipher_failure(std::string text) {
    return Failure{Failure::Kind::internal, std::move(text)};
}

// What the file holds does not open: damaged, or sealed with another key.
std::unexpected<Failure> unreadable(std::string text) {
    return std::unexpected(Failure{Failure::Kind::local_read, std::move(text)});
}

// EVP takes the key as a bare pointer and reads 32 bytes from it, so the length has to be settled
// before gcm_context runs.
std::expected<void, Failure> check_key() {
    if (profile_file_key.size() != key_length) {
        return std::unexpected(cipher_failure(fmt::format("invalid key length {}, expected {}",
                                                          profile_file_key.size(), key_length)));
    }
    return {};
}

// A context set up for AES-256-GCM with the profile key and `nonce`.
std::expected<CipherContext, Failure> gcm_context(bool encrypt, const unsigned char* nonce) {
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context) {
        return std::unexpected(
            cipher_failure(openssl_error_text("cannot allocate cipher context")));
    }
    const auto* key = reinterpret_cast<const unsigned char*>(profile_file_key.data());
    // No nonce length is passed, so GCM's default applies and 12 bytes are read from `nonce`;
    // callers must supply at least that many.
    int ok = encrypt ? EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key, nonce)
                     : EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key, nonce);
    if (ok != 1) {
        return std::unexpected(cipher_failure(openssl_error_text("cipher set-up failed")));
    }
    return context;
}

}  // namespace

std::expected<EncryptedText, Failure> encrypt_data(std::string_view plaintext) {
    if (auto key = check_key(); !key) {
        return std::unexpected(std::move(key.error()).prefixed("Encryption init error: "));
    }
    // Using one nonce twice under the same key breaks both the secrecy and the authentication of
    // GCM, so a new one is drawn for each call and returned with the ciphertext.
    std::array<unsigned char, nonce_length> nonce{};
    // OpenSSL's generator is per thread and seeded from the operating system.
    if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
        return std::unexpected(
            cipher_failure("Encryption error: " + openssl_error_text("no random bytes")));
    }
    auto context = gcm_context(true, nonce.data());
    if (!context) {
        return std::unexpected(std::move(context.error()).prefixed("Encryption init error: "));
    }
    // GCM's own limit is about 64 GiB; EVP takes int lengths, so stay below that here.
    if (plaintext.size() > static_cast<std::size_t>(INT_MAX) - tag_length) {
        return std::unexpected(cipher_failure("Encryption error: message too long"));
    }
    // Room for the body and, right behind it, the tag. A plaintext of 100 bytes gives 116: the
    // body in bytes 0 to 99, the tag in 100 to 115.
    std::string sealed(plaintext.size() + tag_length, '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    int written = 0;
    int final_written = 0;
    // The order is fixed: the tag exists only after EVP_EncryptFinal_ex. GCM adds no padding, so
    // the body is as long as the plaintext and the tag can go at out + plaintext.size().
    if (EVP_EncryptUpdate(context->get(), out, &written,
                          reinterpret_cast<const unsigned char*>(plaintext.data()),
                          static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(context->get(), out + written, &final_written) != 1 ||
        EVP_CIPHER_CTX_ctrl(context->get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_length),
                            out + plaintext.size()) != 1) {
        return std::unexpected(
            cipher_failure("Encryption error: " + openssl_error_text("encryption failed")));
    }
    std::string_view nonce_bytes(reinterpret_cast<const char*>(nonce.data()), nonce.size());
    return EncryptedText{base64_encode(nonce_bytes), base64_encode(sealed)};
}

std::expected<std::string, Failure> decrypt_data(std::string_view nonce_text,
                                                 std::string_view ciphertext_text) {
    if (auto key = check_key(); !key) {
        return std::unexpected(std::move(key.error()).prefixed("Decryption init error: "));
    }
    auto nonce = base64_decode(nonce_text);
    if (!nonce) {
        return std::unexpected(std::move(nonce.error()).prefixed("Nonce decode error: "));
    }
    if (nonce->size() != nonce_length) {
        return unreadable(fmt::format("Nonce length error: expected {} bytes, got {}", nonce_length,
                                      nonce->size()));
    }
    auto sealed = base64_decode(ciphertext_text);
    if (!sealed) {
        return std::unexpected(std::move(sealed.error()).prefixed("Ciphertext decode error: "));
    }
    // One fixed text for every authentication failure: it must not tell why.
    constexpr std::string_view failed = "Decryption error: authentication failed";
    // The first test guards the subtraction in the second: with 10 bytes, 10 - 16 would wrap round
    // to a huge unsigned number. Sixteen bytes is the least that passes, a tag with an empty body.
    // The upper bound keeps body_length within the int that EVP_DecryptUpdate takes.
    if (sealed->size() < tag_length ||
        sealed->size() - tag_length > static_cast<std::size_t>(INT_MAX)) {
        return unreadable(std::string(failed));
    }
    auto context = gcm_context(false, reinterpret_cast<const unsigned char*>(nonce->data()));
    if (!context) {
        return std::unexpected(std::move(context.error()).prefixed("Decryption init error: "));
    }
    std::size_t body_length = sealed->size() - tag_length;
    auto* sealed_bytes = reinterpret_cast<unsigned char*>(sealed->data());
    std::string plaintext(body_length, '\0');
    int written = 0;
    int final_written = 0;
    // EVP_DecryptFinal_ex compares the tag in constant time.
    bool opened =
        EVP_DecryptUpdate(context->get(), reinterpret_cast<unsigned char*>(plaintext.data()),
                          &written, sealed_bytes, static_cast<int>(body_length)) == 1 &&
        EVP_CIPHER_CTX_ctrl(context->get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_length),
                            sealed_bytes + body_length) == 1 &&
        EVP_DecryptFinal_ex(context->get(),
                            reinterpret_cast<unsigned char*>(plaintext.data()) + written,
                            &final_written) == 1;
    // OpenSSL queues errors per thread. Emptying the queue keeps a failed decryption from turning
    // up in the text of a later, unrelated OpenSSL error.
    ERR_clear_error();
    if (!opened) {
        // EVP_DecryptUpdate has already written decrypted bytes here before the tag is compared,
        // so after a mismatch they are wiped and not just freed.
        OPENSSL_cleanse(plaintext.data(), plaintext.size());
        return unreadable(std::string(failed));
    }
    // Runs after authentication, so a fault here means the text was sealed that way, not that the
    // file was damaged afterwards.
    if (auto fault = utf8_fault(plaintext)) {
        return unreadable("UTF8 error: " + *fault);
    }
    return plaintext;
}

}  // namespace orvane::profiles
