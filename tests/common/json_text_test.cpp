#include "common/json_text.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

namespace {

struct TextCase {
    std::string name;
    std::string text;
    std::string json;
    friend void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }
};

class JsonTextCases : public testing::TestWithParam<TextCase> {};

// The exact bytes, and the same bytes nlohmann writes with invalid UTF-8
// replaced: one form wherever a text leaves the program as JSON.
TEST_P(JsonTextCases, WritesTheOneForm) {
    const TextCase& c = GetParam();
    EXPECT_EQ(orvane::json_string(c.text), c.json);
    EXPECT_EQ(nlohmann::json(c.text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
              c.json);
    // What is written reads back as valid JSON.
    EXPECT_TRUE(nlohmann::json::accept(c.json));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonTextCases,
    testing::Values(TextCase{"escapes", "q\"b\\n\nt\tr\rf\fb\b", R"("q\"b\\n\nt\tr\rf\fb\b")"},
                    TextCase{"other_controls", std::string("\x01\x1f\0", 3),
                             R"("\u0001\u001f\u0000")"},
                    TextCase{"delete_and_slash_as_they_are", "\x7f/", "\"\x7f/\""},
                    TextCase{"non_ascii_as_it_is", "w\xC3\xB6rd \xF0\x9F\x98\x80",
                             "\"w\xC3\xB6rd \xF0\x9F\x98\x80\""},
                    TextCase{"lone_continuation", "a\x80z", "\"a\xEF\xBF\xBDz\""},
                    TextCase{"latin1_name", "caf\xE9.txt", "\"caf\xEF\xBF\xBD.txt\""},
                    TextCase{"cut_off_at_the_end", "ab\xE2\x82", "\"ab\xEF\xBF\xBD\""},
                    TextCase{"invalid_beside_escape", "\xFF\"", "\"\xEF\xBF\xBD\\\"\""}),
    [](const testing::TestParamInfo<TextCase>& info) { return info.param.name; });

}  // namespace
