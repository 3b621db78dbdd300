#include "common/json_read.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using orvane::JsonReadFault;
using orvane::read_json;

// Texts that read, and what the refused ones are refused for: a key twice in
// one object wherever it sits, reported first in document order.
TEST(JsonRead, RefusesAKeyGivenTwiceInOneObject) {
    struct Case {
        std::string text;
        bool reads;
        std::string key;
        std::vector<std::string> key_path;
    };
    const std::vector<Case> cases = {
        // The same key in different objects, and at different levels, is fine.
        {R"({"a":1,"b":{"a":2},"c":[{"a":3},{"a":4}],"d":[[{"d":1}]]})", true, {}, {}},
        {R"([{"k":1},{"k":2}])", true, {}, {}},
        {R"({"a":1,"a":1})", false, "a", {}},
        {R"({"":1,"":2})", false, "", {}},
        // The escaped form of a key is the same key.
        {R"({"a":1,"\u0061":2})", false, "a", {}},
        {R"({"x":{"y":[{"k":1,"z":2,"k":3}]}})", false, "k", {"x", "y"}},
        {R"({"profiles":[{"id":"p"},{"id":"p","name":"n","id":"q"}]})", false, "id", {"profiles"}},
        // The first repeat in the text is the one named.
        {R"({"p":{"q":1,"q":2},"r":1,"r":2})", false, "q", {"p"}},
        {R"({"r":1,"r":2,"p":{"q":1,"q":2}})", false, "r", {}},
        // A repeated key whose value is an object: the path leads to the outer one.
        {R"({"o":{"i":{}},"o":{}})", false, "o", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto read = read_json(c.text, 16);
        if (c.reads) {
            ASSERT_TRUE(read) << read.error().text;
            EXPECT_EQ(*read, nlohmann::json::parse(c.text));
            continue;
        }
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().reason, JsonReadFault::Reason::duplicate_key);
        EXPECT_EQ(read.error().text, "duplicate field `" + c.key + "`");
        EXPECT_EQ(read.error().key, c.key);
        EXPECT_EQ(read.error().key_path, c.key_path);
    }
}

TEST(JsonRead, SyntaxAndDepthFaults) {
    struct Case {
        std::string text;
        int max_depth;
        JsonReadFault::Reason reason;
        std::string text_start;
    };
    const std::vector<Case> cases = {
        // A syntax fault after a repeated key is the one reported.
        {R"({"a":1,"a":2,)", 8, JsonReadFault::Reason::syntax, "[json.exception.parse_error.101]"},
        {"", 8, JsonReadFault::Reason::syntax, "[json.exception.parse_error.101]"},
        {"[1] 2", 8, JsonReadFault::Reason::syntax, "[json.exception.parse_error.101]"},
        {R"([[[]]])", 2, JsonReadFault::Reason::too_deep, "nested deeper than 2 levels"},
        {R"({"a":{"b":{}}})", 2, JsonReadFault::Reason::too_deep, "nested deeper than 2 levels"},
        // Far deeper than the limit: refused at the limit, without recursing.
        {std::string(200'000, '[') + std::string(200'000, ']'), 128,
         JsonReadFault::Reason::too_deep, "nested deeper than 128 levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        auto read = read_json(c.text, c.max_depth);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().reason, c.reason);
        EXPECT_TRUE(read.error().text.starts_with(c.text_start)) << read.error().text;
    }
    // At the limit the text reads.
    EXPECT_TRUE(read_json(R"([[]])", 2));
    EXPECT_TRUE(read_json(R"({"a":{}})", 2));
}

}  // namespace
