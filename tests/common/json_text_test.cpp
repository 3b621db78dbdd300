/*
 * Holds the JSON text functions and the streaming writer to the output of nlohmann::json, byte for
 * byte. Single strings are compared with both a spelled-out result and the library's dump. The
 * writer tests make a chain of calls, build the same value as an ordered_json and compare the two
 * texts, once compact and once indented. Invalid UTF-8 is expected to come out as the replacement
 * character, never as an error.
 */
#include "common/json_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

struct TextCase {
    std::string name;
    std::string text;
    std::string json;
    // GoogleTest finds this overload through the argument type and prints the case name in place
    // of a dump of the object's bytes.
    friend void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }
};

class JsonTextCases : public testing::TestWithParam<TextCase> {};

// The exact bytes, and the same bytes nlohmann writes with invalid UTF-8
// replaced: one form wherever a text leaves the program as JSON.
TEST_P(JsonTextCases, WritesTheOneForm) {
    const TextCase& c = GetParam();
    EXPECT_EQ(orvane::json_string(c.text), c.json);
    // An indent of -1 means compact, and false leaves non-ASCII characters unescaped. The replace
    // handler is needed because the default one throws on invalid UTF-8.
    EXPECT_EQ(nlohmann::json(c.text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
              c.json);
    // What is written reads back as valid JSON.
    EXPECT_TRUE(nlohmann::json::accept(c.json));
}

// The length 3 in other_controls keeps the final NUL, at which a plain literal would stop. In
// cut_off_at_the_end the bytes E2 82 begin a three-byte character, and the two together become one
// replacement character. Case names end up in test names, so they must be unique and use only
// letters, digits and underscores.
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

namespace {

// The writer puts separators where they belong however values nest, and
// writes what nlohmann writes for the same value (members in the order given).
TEST(JsonWriter, WritesCompactJsonInCallOrder) {
    orvane::JsonWriter out;
    out.begin_object()
        .member("n", 42)
        .member("neg", std::int64_t{-7})
        .member("big", std::uint64_t{18446744073709551615u})
        .member("t", true)
        .member("s", std::string("caf\xE9"))
        .key("nothing")
        .null()
        .key("empty_list")
        .begin_array()
        .end_array()
        .key("empty_object")
        .begin_object()
        .end_object()
        .member("texts", std::vector<std::string>{"a", "b\n"})
        .key("nested")
        .begin_array()
        .begin_object()
        .member("k", "v")
        .end_object()
        .begin_array()
        .value(false)
        .raw(R"({"pre":1})")
        .end_array()
        .end_array()
        .end_object();
    // The text is taken from the writer as an rvalue, so the writer is not used again after this.
    const std::string text = std::move(out).text();

    // The ordered form keeps members as they were inserted. Plain nlohmann::json sorts its keys
    // and would put "big" before "n".
    nlohmann::ordered_json same;
    same["n"] = 42;
    same["neg"] = -7;
    // This is 2^64 - 1, the largest unsigned 64-bit value, which would not survive a detour
    // through a signed integer or a double.
    same["big"] = std::uint64_t{18446744073709551615u};
    same["t"] = true;
    same["s"] = "caf\xE9";
    same["nothing"] = nullptr;
    same["empty_list"] = nlohmann::ordered_json::array();
    same["empty_object"] = nlohmann::ordered_json::object();
    same["texts"] = {"a", "b\n"};
    // The member "pre" went into the writer as finished text, yet has to match an object built
    // here, so raw must still place the comma before it.
    same["nested"] = nlohmann::ordered_json::array(
        {nlohmann::ordered_json{{"k", "v"}}, nlohmann::ordered_json::array({false, {{"pre", 1}}})});
    EXPECT_EQ(text, same.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    EXPECT_EQ(orvane::json_string_array({}), "[]");
}

// With an indent: nlohmann's indented form, which the files on disk have.
TEST(JsonWriter, IndentedWritesOneMemberALine) {
    orvane::JsonWriter out(2);
    out.begin_object()
        .key("list")
        .begin_array()
        .begin_object()
        .member("a", 1)
        .member("b", "x")
        .end_object()
        .begin_array()
        .end_array()
        .begin_object()
        .end_object()
        .end_array()
        .member("version", 1)
        .end_object();
    // The outer braces become an object because each element is a pair that starts with a string.
    // The empty array and object inside the list check that they stay [] and {} with no line break
    // between the brackets, even when indented.
    const nlohmann::ordered_json same = {
        {"list", nlohmann::ordered_json::array({nlohmann::ordered_json{{"a", 1}, {"b", "x"}},
                                                nlohmann::ordered_json::array(),
                                                nlohmann::ordered_json::object()})},
        {"version", 1}};
    EXPECT_EQ(std::move(out).text(), same.dump(2));
}

}  // namespace
