/*
 * Takes typed members out of a parsed JSON object and words the fault when one is missing or has
 * the wrong type. The readers return either the value or a finished fault text, which is built
 * from the shared helpers so that the wording stays the same. Run require_object first: on a value
 * that is not an object the lookups find nothing, so the fault would wrongly speak of a missing
 * field, or an optional text would come back empty.
 */
#include "common/json_fields.hpp"

#include <fmt/format.h>

#include "common/json_text.hpp"

namespace orvane::json_fields {

namespace {

std::string missing(std::string_view key) {
    return fmt::format("missing field `{}`", key);
}

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

}  // namespace

std::string describe(const nlohmann::json& value) {
    using nlohmann::json;
    switch (value.type()) {
        case json::value_t::string:
            // Going through json_string escapes quotes and control characters, so the value cannot
            // blur the fault text around it.
            return fmt::format("string {}", json_string(value.get_ref<const std::string&>()));
        case json::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<std::int64_t>());
        case json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case json::value_t::number_float:
            return fmt::format("floating point `{}`", value.get<double>());
        case json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case json::value_t::null:
            return "null";
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        // Left for the library's own extra types, binary and discarded.
        default:
            return "value";
    }
}

std::expected<void, std::string> require_object(const nlohmann::json& value,
                                                std::string_view what) {
    if (!value.is_object()) {
        return std::unexpected(invalid_type(value, what));
    }
    return {};
}

std::expected<std::string, std::string> text(const nlohmann::json& object, std::string_view key) {
    auto found = object.find(key);
    if (found == object.end()) {
        return std::unexpected(missing(key));
    }
    if (!found->is_string()) {
        return std::unexpected(invalid_type(*found, "a string"));
    }
    return found->get<std::string>();
}

std::expected<std::string, std::string> optional_text(const nlohmann::json& object,
                                                      std::string_view key) {
    // Only an absent key counts as empty. A key present with null goes on to text() and is refused
    // with "invalid type: null, expected a string".
    if (!object.contains(key)) {
        return std::string();
    }
    return text(object, key);
}

std::expected<std::uint16_t, std::string> u16(const nlohmann::json& object, std::string_view key) {
    auto found = object.find(key);
    if (found == object.end()) {
        return std::unexpected(missing(key));
    }
    const nlohmann::json& value = *found;
    // Must come before the is_number_integer test, which is true for unsigned numbers as well.
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        // Checked at full width before narrowing: 70000 cast to 16 bits would silently become
        // 4464.
        if (number > 65535) {
            return std::unexpected(
                fmt::format("invalid value: integer `{}`, expected u16", number));
        }
        return static_cast<std::uint16_t>(number);
    }
    if (value.is_number_integer()) {  // negative: nlohmann stores non-negative ones as unsigned
        return std::unexpected(
            fmt::format("invalid value: integer `{}`, expected u16", value.get<std::int64_t>()));
    }
    // Floating-point numbers end here too, so 21.0 is refused although its value is whole.
    return std::unexpected(invalid_type(value, "u16"));
}

}  // namespace orvane::json_fields
