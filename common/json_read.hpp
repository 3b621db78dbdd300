#pragma once

// Reading JSON text from outside (the page's calls, command-line arguments):
// nesting is bounded, and an object that holds a key twice is refused instead
// of silently keeping the last value as the parser alone would.

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane {

struct JsonReadFault {
    enum class Reason {
        syntax,         // not JSON; `text` is the parser's description
        too_deep,       // "nested deeper than {} levels"
        duplicate_key,  // "duplicate field `{}`"
    };
    Reason reason;
    std::string text;
    // duplicate_key: the key given twice, and the keys that lead from the
    // outer object down to the object holding it (arrays on the way add none).
    std::string key;
    std::vector<std::string> key_path;
};

// Sees every step of the parse (nlohmann's callback events: depth, event,
// the value or key just read), e.g. to pick out a call's id even when the
// text is refused later.
using JsonReadWatch =
    std::function<void(int depth, nlohmann::json::parse_event_t event, const nlohmann::json&)>;

// Parses `text`. At most `max_depth` objects and arrays may be nested. The
// first key repeated in document order is the one reported; a syntax fault
// anywhere takes precedence over it.
std::expected<nlohmann::json, JsonReadFault> read_json(std::string_view text, int max_depth,
                                                       const JsonReadWatch& watch = {});

}  // namespace orvane
