#if defined(__APPLE__)
#define __STDC_WANT_LIB_EXT1__ 1  // memset_s
#endif
#include "secrets/secret_text.hpp"

#include <string.h>

#include <utility>

namespace orvane::secrets {

void wipe_memory(void* data, std::size_t size) noexcept {
    if (data == nullptr || size == 0) {
        return;
    }
#if defined(__APPLE__)
    memset_s(data, size, 0, size);
#else
    explicit_bzero(data, size);
#endif
}

void wipe_string(std::string& text) noexcept {
    // Growing to the capacity never reallocates, and makes every byte of the
    // buffer part of the string, so all of it may be written.
    text.resize(text.capacity());
    wipe_memory(text.data(), text.size());
    text.clear();
}

SecretText::SecretText(std::string&& text) noexcept : text_(std::move(text)) {
    // A short text was copied out of the other string's own buffer.
    wipe_string(text);
}

SecretText::SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) {
    wipe_string(other.text_);
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    if (this != &other) {
        wipe_string(text_);
        text_ = std::move(other.text_);
        wipe_string(other.text_);
    }
    return *this;
}

}  // namespace orvane::secrets
