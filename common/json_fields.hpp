#pragma once

// Decoding of records from already-parsed JSON values (command arguments).
// Fault texts follow one wording everywhere: "missing field `port`",
// "invalid type: string \"21\", expected u16", "invalid value: integer `70000`, expected u16".

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvane::json_fields {

// How a value is named in fault texts: `string "x"`, "integer `5`",
// "floating point `1.5`", "boolean `true`", "null", "sequence", "map".
std::string describe(const nlohmann::json& value);

// Checks that `value` is an object; otherwise "invalid type: <describe>, expected <what>".
std::expected<void, std::string> require_object(const nlohmann::json& value, std::string_view what);

// A required text member of `object`.
std::expected<std::string, std::string> text(const nlohmann::json& object, std::string_view key);

// An optional text member: empty when the key is absent.
std::expected<std::string, std::string> optional_text(const nlohmann::json& object,
                                                      std::string_view key);

// A required unsigned 16-bit member (a JSON integer 0..65535).
std::expected<std::uint16_t, std::string> u16(const nlohmann::json& object, std::string_view key);

}  // namespace orvane::json_fields
