#include "profiles/profile_json.hpp"

#include <fmt/format.h>

#include "common/json_fields.hpp"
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
    auto take_text = [&](std::string_view key,
                         std::string& into) -> std::expected<void, std::string> {
        auto text = fields::text(value, key);
        if (!text) {
            return std::unexpected(text.error());
        }
        into = std::move(*text);
        return {};
    };
    auto take_optional = [&](std::string_view key,
                             std::string& into) -> std::expected<void, std::string> {
        auto text = fields::optional_text(value, key);
        if (!text) {
            return std::unexpected(text.error());
        }
        into = std::move(*text);
        return {};
    };
    if (auto r = take_text("id", profile.id); !r)
        return std::unexpected(r.error());
    if (auto r = take_text("name", profile.name); !r)
        return std::unexpected(r.error());
    if (auto r = take_text("host", profile.host); !r)
        return std::unexpected(r.error());
    if (auto r = take_text("username", profile.username); !r)
        return std::unexpected(r.error());
    if (auto r = take_text("password", profile.password); !r)
        return std::unexpected(r.error());
    auto port = fields::u16(value, "port");
    if (!port)
        return std::unexpected(port.error());
    profile.port = *port;
    if (auto r = take_text("protocol", profile.protocol); !r)
        return std::unexpected(r.error());
    if (auto r = take_text("basePath", profile.base_path); !r)
        return std::unexpected(r.error());
    if (auto r = take_optional("product", profile.product); !r)
        return std::unexpected(r.error());
    if (auto r = take_optional("customPath", profile.custom_path); !r) {
        return std::unexpected(r.error());
    }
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
