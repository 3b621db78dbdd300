/*
 * Parses JSON text while a callback follows the parser's events to enforce the depth limit and
 * spot repeated keys. A stack with one frame per open object mirrors the parser's position. Excess
 * depth aborts the parse by an exception, while a duplicate is only noted and reported once the
 * whole text has parsed.
 */
#include "common/json_read.hpp"

#include <optional>
#include <set>

#include <fmt/format.h>

namespace orvane {

namespace {

using nlohmann::json;

// Thrown from the callback to stop the parser. It is unrelated to json::exception, so the two
// catch clauses below stay distinct.
struct TooDeep {};

// One object being read: the keys it has had so far, and the last of them
// (which names the value being read, should that hold the duplicate).
struct ObjectFrame {
    std::set<std::string, std::less<>> keys;
    std::string current_key;
};

}  // namespace

std::expected<json, JsonReadFault> read_json(std::string_view text, int max_depth,
                                             const JsonReadWatch& watch) {
    std::vector<ObjectFrame> objects;
    std::optional<JsonReadFault> duplicate;
    auto callback = [&](int depth, json::parse_event_t event, json& element) {
        // The outermost value starts at depth 0. With max_depth 2, "[[" passes and a third bracket
        // arrives at depth 2 and throws, before the watch sees it.
        if ((event == json::parse_event_t::object_start ||
             event == json::parse_event_t::array_start) &&
            depth >= max_depth) {
            throw TooDeep{};
        }
        if (watch) {
            watch(depth, event, element);
        }
        switch (event) {
            case json::parse_event_t::object_start:
                objects.emplace_back();
                break;
            case json::parse_event_t::object_end:
                objects.pop_back();
                break;
            case json::parse_event_t::key: {
                ObjectFrame& frame = objects.back();
                const auto& key = element.get_ref<const std::string&>();
                // insert reports false for a key already in this object; the same key in another
                // object is no duplicate.
                if (!frame.keys.insert(key).second && !duplicate) {
                    JsonReadFault fault{JsonReadFault::Reason::duplicate_key,
                                        fmt::format("duplicate field `{}`", key),
                                        key,
                                        {}};
                    // The innermost frame is left out, as it holds the duplicate itself. For
                    // {"a":{"b":1,"b":2}} the path is "a" and the key is "b".
                    for (std::size_t i = 0; i + 1 < objects.size(); ++i) {
                        fault.key_path.push_back(objects[i].current_key);
                    }
                    duplicate = std::move(fault);
                }
                frame.current_key = key;
                break;
            }
            default:
                break;
        }
        // Returning false would make the parser drop the element from the result.
        return true;
    };
    json value;
    try {
        value = json::parse(text, callback);
    } catch (const TooDeep&) {
        return std::unexpected(JsonReadFault{JsonReadFault::Reason::too_deep,
                                             fmt::format("nested deeper than {} levels", max_depth),
                                             {},
                                             {}});
    } catch (const json::exception& error) {
        return std::unexpected(JsonReadFault{JsonReadFault::Reason::syntax, error.what(), {}, {}});
    }
    // Looked at only after a successful parse, which is why syntax and depth faults win.
    if (duplicate) {
        return std::unexpected(std::move(*duplicate));
    }
    return value;
}

}  // namespace orvane
