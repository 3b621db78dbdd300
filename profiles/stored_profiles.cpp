/*
 * Converts between StoredProfiles and its JSON text, leaving the nonce and profiles strings
 * undecoded; reading collects the members in whatever order they come, then checks that none is
 * missing, then that nothing follows, and stops at the first fault.
 */
#include "profiles/stored_profiles.hpp"

#include <fmt/format.h>

#include <optional>

#include "common/json_text.hpp"
#include "profiles/json_reader.hpp"

namespace orvane::profiles {

std::string write_envelope(const StoredProfiles& envelope) {
    JsonWriter out(2);
    out.begin_object()
        .member("version", envelope.version)
        .member("nonce", envelope.nonce)
        .member("profiles", envelope.profiles)
        .end_object();
    return std::move(out).text();
}

std::expected<StoredProfiles, Failure> read_envelope(std::string_view text) {
    JsonReader reader(text);
    if (auto opened = reader.begin_object("struct StoredProfiles"); !opened) {
        return std::unexpected(opened.error());
    }
    std::optional<std::uint32_t> version;
    std::optional<std::string> nonce;
    std::optional<std::string> profiles;
    // Consumes the value of a member it knows and answers true; false leaves the value unread, for
    // the reader to skip.
    auto read_member = [&](const std::string& name) -> JsonReader::Result<bool> {
        if (name == "version") {
            // The bound makes the cast below lossless: 4294967295 is taken, 4294967296 is a fault.
            auto value = reader.unsigned_value(UINT32_MAX, "u32");
            if (!value) {
                return std::unexpected(value.error());
            }
            version = static_cast<std::uint32_t>(*value);
            return true;
        }
        if (name == "nonce" || name == "profiles") {
            auto value = reader.string_value();
            if (!value) {
                return std::unexpected(value.error());
            }
            (name == "nonce" ? nonce : profiles) = std::move(*value);
            return true;
        }
        return false;
    };
    if (auto members = reader.read_members(read_member); !members) {
        return std::unexpected(members.error());
    }
    // Checked in this fixed order, so only the first gap is reported: for `{"version":1}` that is
    // "missing field `nonce`", although `profiles` is absent too.
    for (auto [present, name] :
         {std::pair{version.has_value(), "version"}, std::pair{nonce.has_value(), "nonce"},
          std::pair{profiles.has_value(), "profiles"}}) {
        if (!present) {
            return std::unexpected(reader.fault_here(fmt::format("missing field `{}`", name)));
        }
    }
    if (auto finished = reader.finish(); !finished) {
        return std::unexpected(finished.error());
    }
    // The loop above has returned unless all three hold a value, so they can be dereferenced here.
    return StoredProfiles{*version, std::move(*nonce), std::move(*profiles)};
}

}  // namespace orvane::profiles
