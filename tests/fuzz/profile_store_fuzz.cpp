// libFuzzer target over everything the profile store reads from disk: the
// envelope, Base64, the decrypted profile list. Besides crashes and sanitizer
// reports it checks three properties and aborts when one breaks.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "profiles/base64.hpp"
#include "profiles/profile_crypto.hpp"
#include "profiles/profile_json.hpp"
#include "profiles/stored_profiles.hpp"

using namespace orvane::profiles;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    // The path of a file being loaded: envelope, decryption, profile list.
    if (auto envelope = read_envelope(text)) {
        if (auto plain = decrypt_data(envelope->nonce, envelope->profiles)) {
            (void)read_profile_list(*plain);
        }
    } else if (envelope.error().find(" at line ") == std::string::npos) {
        std::abort();  // every fault names its place
    }

    // A list that reads writes back to text that reads to the same list.
    if (auto list = read_profile_list(text)) {
        auto again = read_profile_list(write_profile_list(*list));
        if (!again || *again != *list) {
            std::abort();
        }
    } else if (list.error().find(" at line ") == std::string::npos) {
        std::abort();
    }

    // Only canonical Base64 decodes, so encoding gives the input back.
    if (auto bytes = base64_decode(text)) {
        if (base64_encode(*bytes) != text) {
            std::abort();
        }
    }
    return 0;
}
