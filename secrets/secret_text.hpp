#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::secrets {

// Overwrites `size` bytes at `data` with zeros in a way the compiler keeps.
void wipe_memory(void* data, std::size_t size) noexcept;

// Overwrites the whole buffer of `text` (its capacity, not only its length)
// and leaves it empty.
void wipe_string(std::string& text) noexcept;

// A password on its way to or from the store. It cannot be copied by
// accident, and every buffer it leaves behind (its own when it goes, the
// one it was moved out of) is wiped.
class SecretText {
  public:
    SecretText() = default;
    explicit SecretText(std::string_view text) : text_(text) {}
    // Takes the bytes of `text` and wipes what stays behind in it.
    explicit SecretText(std::string&& text) noexcept;
    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(SecretText&& other) noexcept;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText() { wipe_string(text_); }

    std::string_view view() const noexcept { return text_; }
    std::size_t size() const noexcept { return text_.size(); }
    bool empty() const noexcept { return text_.empty(); }

  private:
    std::string text_;
};

}  // namespace orvane::secrets
