/*
 * Turns lists of profiles into JSON text and back, driven by one table of fields. There are two
 * ways in: decode_profile_list takes an already parsed JSON value and reports faults as
 * invalid_request, while read_profile_list pulls records straight from text through JsonReader,
 * whose failures carry a line and column. Both go record by record, and the first fault ends the
 * whole list. write_profile_list produces the text that read_profile_list reads, so a change to
 * one usually needs the other.
 */
#include "profiles/profile_json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "common/json_fields.hpp"
#include "common/json_text.hpp"
#include "profiles/json_reader.hpp"

namespace orvane::profiles {

namespace {

// The ten fields in record order: the key each is stored under, and whether a
// record may leave it out. The port is the one number; every other field is a text.
struct ProfileField {
    std::string_view key;
    std::string Profile::*text;  // null for the port
    bool required;
};

// Row order sets the order of keys in written records and of the checks for missing fields. A new
// text field needs only a row and a larger array size, but marking it required makes records
// without it fail to load. A row with a null `text` is handled as profile.port everywhere, so a
// second number would need code of its own.
constexpr std::array<ProfileField, 10> profile_fields{{
    {"id", &Profile::id, true},
    {"name", &Profile::name, true},
    {"host", &Profile::host, true},
    {"username", &Profile::username, true},
    {"password", &Profile::password, true},
    {"port", nullptr, true},
    {"protocol", &Profile::protocol, true},
    {"basePath", &Profile::base_path, true},
    {"product", &Profile::product, false},
    {"customPath", &Profile::custom_path, false},
}};

// The optional member after the ten: where the password is kept, left out
// of the written record when it is in the file.
constexpr std::string_view kPasswordKeptKey = "passwordKept";

std::string_view password_kept_text(PasswordKept kept) {
    switch (kept) {
        case PasswordKept::store:
            return "store";
        case PasswordKept::ask:
            return "ask";
        case PasswordKept::file:
            break;
    }
    // Only `file` among the named values ends up here, and write_profile_list leaves the key out
    // in that case.
    return "";
}

// There is no text for `file`, because that state is expressed by leaving the key out. Callers
// decide what an unknown text means: decode_profile refuses it, read_profile falls back to `ask`.
std::optional<PasswordKept> password_kept_of(std::string_view text) {
    if (text == "store") {
        return PasswordKept::store;
    }
    if (text == "ask") {
        return PasswordKept::ask;
    }
    return std::nullopt;
}

// A fault of the argument: the decoder's description.
std::unexpected<Failure> refused(std::string description) {
    return std::unexpected(Failure{Failure::Kind::invalid_request, std::move(description)});
}

std::expected<Profile, Failure> decode_profile(const nlohmann::json& value) {
    namespace fields = orvane::json_fields;
    if (auto object = fields::require_object(value, "struct Profile"); !object) {
        return refused(std::move(object.error()));
    }
    // Record order, so the first fault reported is the first field in the record.
    Profile profile;
    for (const ProfileField& field : profile_fields) {
        if (field.text == nullptr) {
            auto port = fields::u16(value, field.key);
            if (!port) {
                return refused(std::move(port.error()));
            }
            profile.port = *port;
            continue;
        }
        auto text = field.required ? fields::text(value, field.key)
                                   : fields::optional_text(value, field.key);
        if (!text) {
            return refused(std::move(text.error()));
        }
        // The member pointer cannot be null here, since the port row has already left through
        // `continue`.
        profile.*field.text = std::move(*text);
    }
    if (auto kept = value.find(kPasswordKeptKey); kept != value.end()) {
        // The type is tested first because get<std::string>() throws on a value that is not a
        // string. A number or null therefore becomes nullopt and is refused below like an unknown
        // text.
        auto known = kept->is_string() ? password_kept_of(kept->get<std::string>()) : std::nullopt;
        if (!known) {
            return refused(fmt::format("invalid value for `{}`: {}, expected \"store\" or \"ask\"",
                                       kPasswordKeptKey, fields::describe(*kept)));
        }
        profile.password_kept = *known;
    }
    return profile;
}

std::expected<Profile, Failure> read_profile(JsonReader& reader) {
    if (auto opened = reader.begin_object("struct Profile"); !opened) {
        return std::unexpected(opened.error());
    }
    Profile profile;
    // Runs parallel to profile_fields: finding "port", the sixth row, sets seen[5]. The
    // passwordKept key has no slot, as a record may omit it and then keeps the default `file`.
    std::array<bool, profile_fields.size()> seen{};
    auto read_field = [&](const std::string& key) -> JsonReader::Result<bool> {
        if (key == kPasswordKeptKey) {
            auto text = reader.string_value();
            if (!text) {
                return std::unexpected(text.error());
            }
            // A place a later version keeps passwords in that this one does
            // not know: not in the file, so asked for.
            profile.password_kept = password_kept_of(*text).value_or(PasswordKept::ask);
            return true;
        }
        auto known = std::ranges::find(profile_fields, key, &ProfileField::key);
        if (known == profile_fields.end()) {
            // Answering false makes read_members skip the value, so a record with extra keys still
            // loads. Those keys are not kept, and the next write drops them.
            return false;
        }
        seen[static_cast<std::size_t>(known - profile_fields.begin())] = true;
        if (known->text == nullptr) {
            // The limit of 65535 is what makes the narrowing cast below lossless.
            auto value = reader.unsigned_value(65535, "u16");
            if (!value) {
                return std::unexpected(value.error());
            }
            profile.port = static_cast<std::uint16_t>(*value);
        } else {
            auto value = reader.string_value();
            if (!value) {
                return std::unexpected(value.error());
            }
            profile.*known->text = std::move(*value);
        }
        return true;
    };
    if (auto members = reader.read_members(read_field); !members) {
        return std::unexpected(members.error());
    }
    // Required fields are checked in record order once the object is closed.
    for (std::size_t i = 0; i < profile_fields.size(); ++i) {
        // Optional rows are marked in `seen` too but not tested. With both name and host absent,
        // `name` is the one reported, at the position where reading stopped after the object.
        if (profile_fields[i].required && !seen[i]) {
            return std::unexpected(
                reader.fault_here(fmt::format("missing field `{}`", profile_fields[i].key)));
        }
    }
    return profile;
}

}  // namespace

// Separators go in front of each item but the first, so no trailing comma can arise and an empty
// list gives []. Keys are written unescaped, which holds only while the table's keys need no
// escaping. Optional fields are written even when empty.
std::string write_profile_list(const std::vector<Profile>& profiles) {
    std::string out = "[";
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        out += i > 0 ? ",{" : "{";
        for (std::size_t f = 0; f < profile_fields.size(); ++f) {
            const ProfileField& field = profile_fields[f];
            out += f > 0 ? ",\"" : "\"";
            out += field.key;
            out += "\":";
            if (field.text == nullptr) {
                out += fmt::format("{}", profiles[i].port);
            } else {
                append_json_string(out, profiles[i].*field.text);
            }
        }
        // The comma is unconditional because the ten table fields always come before this member.
        if (profiles[i].password_kept != PasswordKept::file) {
            out += ",\"";
            out += kPasswordKeptKey;
            out += "\":";
            append_json_string(out, password_kept_text(profiles[i].password_kept));
        }
        out += '}';
    }
    out += ']';
    return out;
}

std::expected<std::vector<Profile>, Failure> decode_profile_list(const nlohmann::json& value) {
    if (!value.is_array()) {
        return refused(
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

std::expected<std::vector<Profile>, Failure> read_profile_list(std::string_view text) {
    JsonReader reader(text);
    if (auto opened = reader.begin_array("a sequence"); !opened) {
        return std::unexpected(opened.error());
    }
    std::vector<Profile> profiles;
    for (;;) {
        // Must be asked before each element, the first included: it deals with the separators and
        // the closing bracket, leaving read_profile at the start of a value.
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
    // Without this, text after the closing bracket would go unnoticed and the list would be
    // accepted.
    if (auto finished = reader.finish(); !finished) {
        return std::unexpected(finished.error());
    }
    return profiles;
}

}  // namespace orvane::profiles
