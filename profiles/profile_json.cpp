#include "profiles/profile_json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "common/json_fields.hpp"
#include "profiles/json_reader.hpp"
#include "profiles/json_text.hpp"

namespace orvane::profiles {

namespace {

void append_member(std::string& out, std::string_view key, std::string_view value) {
    out += '"';
    out += key;
    out += "\":";
    append_json_string(out, value);
}

std::expected<Profile, std::string> decode_profile(const nlohmann::json& value) {
    namespace fields = orvane::json_fields;
    if (auto object = fields::require_object(value, "struct Profile"); !object) {
        return std::unexpected(object.error());
    }
    Profile profile;
    // Record order, so the first fault reported is the first field in the record.
    // Stops at the first fault: an empty text holds no fault.
    std::string fault;
    auto take = [&](std::string_view key, std::string& into, bool required) {
        if (!fault.empty()) {
            return;
        }
        auto text = required ? fields::text(value, key) : fields::optional_text(value, key);
        if (text) {
            into = std::move(*text);
        } else {
            fault = text.error();
        }
    };
    take("id", profile.id, true);
    take("name", profile.name, true);
    take("host", profile.host, true);
    take("username", profile.username, true);
    take("password", profile.password, true);
    if (fault.empty()) {
        if (auto port = fields::u16(value, "port")) {
            profile.port = *port;
        } else {
            fault = port.error();
        }
    }
    take("protocol", profile.protocol, true);
    take("basePath", profile.base_path, true);
    take("product", profile.product, false);
    take("customPath", profile.custom_path, false);
    if (!fault.empty()) {
        return std::unexpected(fault);
    }
    return profile;
}

// The ten keys in record order; the index selects the slot in read_profile.
constexpr std::array<std::string_view, 10> profile_keys{
    "id",   "name",     "host",     "username", "password",
    "port", "protocol", "basePath", "product",  "customPath"};
constexpr std::size_t port_index = 5;
constexpr std::size_t first_optional_index = 8;

std::expected<Profile, std::string> read_profile(JsonReader& reader) {
    if (auto opened = reader.begin_object("struct Profile"); !opened) {
        return std::unexpected(opened.error());
    }
    std::array<std::optional<std::string>, profile_keys.size()> texts;
    std::optional<std::uint16_t> port;
    for (;;) {
        auto key = reader.next_key();
        if (!key) {
            return std::unexpected(key.error());
        }
        if (!*key) {
            break;
        }
        auto known = std::find(profile_keys.begin(), profile_keys.end(), **key);
        if (known == profile_keys.end()) {
            if (auto skipped = reader.skip_value(); !skipped) {
                return std::unexpected(skipped.error());
            }
            continue;
        }
        auto index = static_cast<std::size_t>(known - profile_keys.begin());
        bool seen = index == port_index ? port.has_value() : texts[index].has_value();
        if (seen) {
            return std::unexpected(reader.fault_here(fmt::format("duplicate field `{}`", **key)));
        }
        if (index == port_index) {
            auto value = reader.unsigned_value(65535, "u16");
            if (!value) {
                return std::unexpected(value.error());
            }
            port = static_cast<std::uint16_t>(*value);
        } else {
            auto value = reader.string_value();
            if (!value) {
                return std::unexpected(value.error());
            }
            texts[index] = std::move(*value);
        }
    }
    // Required fields are checked in record order once the object is closed.
    for (std::size_t i = 0; i < first_optional_index; ++i) {
        bool present = i == port_index ? port.has_value() : texts[i].has_value();
        if (!present) {
            return std::unexpected(
                reader.fault_here(fmt::format("missing field `{}`", profile_keys[i])));
        }
    }
    Profile profile;
    profile.id = std::move(*texts[0]);
    profile.name = std::move(*texts[1]);
    profile.host = std::move(*texts[2]);
    profile.username = std::move(*texts[3]);
    profile.password = std::move(*texts[4]);
    profile.port = *port;
    profile.protocol = std::move(*texts[6]);
    profile.base_path = std::move(*texts[7]);
    profile.product = texts[8].value_or("");
    profile.custom_path = texts[9].value_or("");
    return profile;
}

}  // namespace

std::string write_profile_list(const std::vector<Profile>& profiles) {
    std::string out = "[";
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        const Profile& p = profiles[i];
        if (i > 0) {
            out += ',';
        }
        out += '{';
        append_member(out, "id", p.id);
        out += ',';
        append_member(out, "name", p.name);
        out += ',';
        append_member(out, "host", p.host);
        out += ',';
        append_member(out, "username", p.username);
        out += ',';
        append_member(out, "password", p.password);
        out += fmt::format(",\"port\":{},", p.port);
        append_member(out, "protocol", p.protocol);
        out += ',';
        append_member(out, "basePath", p.base_path);
        out += ',';
        append_member(out, "product", p.product);
        out += ',';
        append_member(out, "customPath", p.custom_path);
        out += '}';
    }
    out += ']';
    return out;
}

std::expected<std::vector<Profile>, std::string> decode_profile_list(const nlohmann::json& value) {
    if (!value.is_array()) {
        return std::unexpected(
            fmt::format("invalid type: {}, expected a sequence", json_fields::describe(value)));
    }
    std::vector<Profile> profiles;
    profiles.reserve(value.size());
    for (const nlohmann::json& element : value) {
        auto profile = decode_profile(element);
        if (!profile) {
            return std::unexpected(profile.error());
        }
        profiles.push_back(std::move(*profile));
    }
    return profiles;
}

}  // namespace orvane::profiles

namespace orvane::profiles {

std::expected<std::vector<Profile>, std::string> read_profile_list(std::string_view text) {
    JsonReader reader(text);
    if (auto opened = reader.begin_array("a sequence"); !opened) {
        return std::unexpected(opened.error());
    }
    std::vector<Profile> profiles;
    for (;;) {
        auto more = reader.next_element();
        if (!more) {
            return std::unexpected(more.error());
        }
        if (!*more) {
            break;
        }
        auto profile = read_profile(reader);
        if (!profile) {
            return std::unexpected(profile.error());
        }
        profiles.push_back(std::move(*profile));
    }
    if (auto finished = reader.finish(); !finished) {
        return std::unexpected(finished.error());
    }
    return profiles;
}

}  // namespace orvane::profiles
