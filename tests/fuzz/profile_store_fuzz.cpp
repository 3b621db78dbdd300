// libFuzzer target over everything the profile store reads from disk: the
// envelope, Base64, the decrypted profile list. Besides crashes and sanitizer
// reports it checks three properties and ends the run when one breaks.

#include <cstdint>
#include <string_view>

#include "profiles/base64.hpp"
#include "profiles/profile_crypto.hpp"
#include "profiles/profile_json.hpp"
#include "profiles/stored_profiles.hpp"
#include "property.hpp"

using namespace orvane::profiles;
using orvane::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    // The path of a file being loaded: envelope, decryption, profile list.
    if (auto envelope = read_envelope(text)) {
        if (auto plain = decrypt_data(envelope->nonce, envelope->profiles)) {
            (void)read_profile_list(*plain);
        }
    } else {
        require(envelope.error().text.find(" at line ") != std::string::npos,
                "an envelope fault names its place");
    }

    // A list that reads writes back to text that reads to the same list.
    if (auto list = read_profile_list(text)) {
        auto again = read_profile_list(write_profile_list(*list));
        require(again && *again == *list, "a profile list reads back from its own text");
    } else {
        require(list.error().text.find(" at line ") != std::string::npos,
                "a profile list fault names its place");
    }

    // Only canonical Base64 decodes, so encoding gives the input back.
    if (auto bytes = base64_decode(text)) {
        require(base64_encode(*bytes) == text, "only canonical Base64 decodes");
    }
    return 0;
}
