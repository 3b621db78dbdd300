#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>

namespace orvane::transfer {

// A running SHA-256 over bytes fed in pieces; the digest as 64 lower-case hex digits.
class Sha256 {
  public:
    Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    ~Sha256();

    void update(std::span<const std::byte> bytes);
    // The digest of everything fed so far; the object starts over afterwards.
    std::string hex_digest();

  private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// True for a text of exactly 64 lower-case hex digits.
bool is_sha256_hex(std::string_view text);

}  // namespace orvane::transfer
