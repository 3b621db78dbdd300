/*
 * Computes SHA-256 with OpenSSL's EVP interface and checks the text form of a digest. The
 * constructor starts the hash, update adds bytes, and hex_digest ends the hash, starts a new one
 * and returns the text.
 */
#include "transfer/local/sha256.hpp"

#include <openssl/evp.h>

#include <new>

#include "common/unique_handle.hpp"

namespace orvane::transfer {

struct Sha256::Context {
    UniqueHandle<EVP_MD_CTX, EVP_MD_CTX_free> md{EVP_MD_CTX_new()};
    void start() {
        // A context that could not be allocated and one that could not be set up are reported the
        // same way, as std::bad_alloc.
        if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) {
            throw std::bad_alloc();
        }
    }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    context_->start();
}
// A moved-from object has no context left, so it may be assigned to or destroyed but not fed or
// asked for a digest.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::byte> bytes) {
    if (!bytes.empty()) {
        EVP_DigestUpdate(context_->md.get(), bytes.data(), bytes.size());
    }
}

std::string Sha256::hex_digest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->md.get(), digest, &length);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // The high half of the byte goes first: 0xAF gives "a", then "f".
        text += kDigits[digest[i] >> 4];
        text += kDigits[digest[i] & 0x0F];
    }
    // A finished EVP context takes no more data until it is initialised again.
    context_->start();
    return text;
}

bool is_sha256_hex(std::string_view text) {
    // 32 digest bytes at two digits each. Upper-case digits are refused below, since hex_digest
    // writes lower case.
    if (text.size() != 64) {
        return false;
    }
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

}  // namespace orvane::transfer
