#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "common/failure.hpp"

namespace orvane::profiles {

// The envelope of profiles.dat and of export files.
struct StoredProfiles {
    std::uint32_t version = 1;  // read, never compared
    std::string nonce;          // Base64 of the GCM nonce
    std::string profiles;       // Base64 of ciphertext and tag
};

// Five lines: "{", the three members indented by two spaces, "}"; no final line break.
std::string write_envelope(const StoredProfiles& envelope);

// Any white space between tokens, keys in any order, unknown keys skipped;
// all three keys required once each; nothing but white space after the object.
// Faults, of kind local_read, carry their position: "EOF while parsing a
// value at line 1 column 0".
std::expected<StoredProfiles, Failure> read_envelope(std::string_view text);

}  // namespace orvane::profiles
