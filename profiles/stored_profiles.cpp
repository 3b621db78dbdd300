#include "profiles/stored_profiles.hpp"

#include <fmt/format.h>

#include <optional>

#include "common/json_text.hpp"
#include "profiles/json_reader.hpp"

namespace orvane::profiles {

std::string write_envelope(const StoredProfiles& envelope) {
    return fmt::format("{{\n  \"version\": {},\n  \"nonce\": {},\n  \"profiles\": {}\n}}",
                       envelope.version, json_string(envelope.nonce),
                       json_string(envelope.profiles));
}

std::expected<StoredProfiles, std::string> read_envelope(std::string_view text) {
    JsonReader reader(text);
    if (auto opened = reader.begin_object("struct StoredProfiles"); !opened) {
        return std::unexpected(opened.error());
    }
    std::optional<std::uint32_t> version;
    std::optional<std::string> nonce;
    std::optional<std::string> profiles;
    auto duplicate = [&](std::string_view key) {
        return std::unexpected(reader.fault_here(fmt::format("duplicate field `{}`", key)));
    };
    for (;;) {
        auto key = reader.next_key();
        if (!key) {
            return std::unexpected(key.error());
        }
        if (!*key) {
            break;
        }
        const std::string& name = **key;
        if (name == "version") {
            if (version) {
                return duplicate(name);
            }
            auto value = reader.unsigned_value(UINT32_MAX, "u32");
            if (!value) {
                return std::unexpected(value.error());
            }
            version = static_cast<std::uint32_t>(*value);
        } else if (name == "nonce" || name == "profiles") {
            std::optional<std::string>& slot = name == "nonce" ? nonce : profiles;
            if (slot) {
                return duplicate(name);
            }
            auto value = reader.string_value();
            if (!value) {
                return std::unexpected(value.error());
            }
            slot = std::move(*value);
        } else if (auto skipped = reader.skip_value(); !skipped) {
            return std::unexpected(skipped.error());
        }
    }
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
    return StoredProfiles{*version, std::move(*nonce), std::move(*profiles)};
}

}  // namespace orvane::profiles
