/*
 * Fixes the JSON form of a profile list in both directions: the exact text written, the reading of
 * file text, and the decoding of a JSON value that is already parsed. Good lists must come back
 * equal after writing and reading. Bad ones are mostly made by changing one part of a valid
 * profile and must give an exact fault. Reader and decoder share their wording, but the reader
 * adds line and column and reports local_read, while the decoder has no place to name and reports
 * invalid_request.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "profiles/profile_json.hpp"

namespace orvane::profiles {
namespace {

// Fills the profile by position, so the order of Profile's fields matters here. password_kept is
// not given and keeps its default, for which no passwordKept key is written.
Profile sample(std::string id, std::string password, std::uint16_t port) {
    return Profile{std::move(id), "Cliente", "ftp.example.com", "deploy", std::move(password),
                   port,          "ftps",    "/var/www",        "custom", "shop/v2"};
}

TEST(ProfileJsonWriter, WritesCompactTextInRecordOrder) {
    Profile profile{"a", "n", "h", "u", "p\"\\\n\x1f\t", 21, "ftp", "/www", "", ""};
    EXPECT_EQ(write_profile_list({profile}),
              R"([{"id":"a","name":"n","host":"h","username":"u","password":"p\"\\\n\u001f\t",)"
              R"("port":21,"protocol":"ftp","basePath":"/www","product":"","customPath":""}])");
    EXPECT_EQ(write_profile_list({}), "[]");
}

TEST(ProfileJsonWriter, KeepsNonAsciiAsUtf8) {
    Profile profile = sample("1", "pässwörd 密码 😀", 22);
    std::string text = write_profile_list({profile});
    EXPECT_NE(text.find("\"password\":\"pässwörd 密码 😀\""), std::string::npos) << text;
}

TEST(ProfileJsonRoundTrip, ListReadsBackFieldForFieldInOrder) {
    // The repeated id must survive, as the list is neither merged nor sorted by it. 0 and 65535
    // are the ends of the port's range. The length 18 carries the second password past its NUL;
    // without it the string would end after the four characters before that.
    std::vector<Profile> profiles{
        sample("same", "quote \" backslash \\ slash / tab \t nl \n cr \r", 0),
        sample("same", std::string("nul \0 bell \x07 del \x7f", 18), 65535),
        sample("3", "Grüße, ¿qué tal? 日本語 🚀", 2121),
        Profile{},
    };
    auto read = read_profile_list(write_profile_list(profiles));
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(*read, profiles);
    auto empty = read_profile_list("[]");
    ASSERT_TRUE(empty) << empty.error().text;
    EXPECT_TRUE(empty->empty());
}

TEST(ProfileJsonReader, OptionalFieldsReadAsEmptyAndAreWrittenBack) {
    // product and customPath are the two fields left out. They read as empty and are written as
    // empty keys, so reading and writing such a list makes its text longer.
    auto read = read_profile_list(
        R"([{"id":"1","name":"n","host":"h","username":"u","password":"p","port":21,)"
        R"("protocol":"ftp","basePath":"/"}])");
    ASSERT_TRUE(read) << read.error().text;
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ((*read)[0].product, "");
    EXPECT_EQ((*read)[0].custom_path, "");
    EXPECT_TRUE(write_profile_list(*read).ends_with(R"("product":"","customPath":""}])"));
}

TEST(ProfileJsonReader, AcceptsAnyKeyOrderWhiteSpaceEscapesAndDropsUnknownKeys) {
    auto read = read_profile_list(
        "\n [ {\"notes\": {\"deep\": [1, 2.5e3, true, null, \"x\"]},\r\n"
        "\t\"customPath\":\"c\", \"product\":\"custom\", \"basePath\":\"\\/b\",\n"
        "  \"protocol\":\"sftp\",\"port\":65535,\"password\":\"\\u00e8\\ud83d\\ude00\\\"\",\n"
        "  \"username\":\"u\",\"host\":\"h\",\"name\":\"n\",\"id\":\"x\"} ]  \n");
    ASSERT_TRUE(read) << read.error().text;
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ((*read)[0],
              (Profile{"x", "n", "h", "u", "è😀\"", 65535, "sftp", "/b", "custom", "c"}));
    // An unknown key is skipped on reading and not remembered, so writing the list again loses it.
    EXPECT_EQ(write_profile_list(*read).find("notes"), std::string::npos);
}

// A valid profile object; faults are made by replacing one part of it.
// Where the password is kept: a key written only when it is not in the file,
// so every other profile is written byte for byte as before.
TEST(ProfileJsonPasswordKept, IsWrittenOnlyWhenThePasswordIsNotInTheFile) {
    Profile in_file = sample("1", "secret", 21);
    Profile in_store = sample("2", "", 22);
    // Here the password field is empty, and it is passwordKept that tells an empty password from
    // one kept elsewhere.
    in_store.password_kept = PasswordKept::store;
    Profile asked = sample("3", "", 990);
    asked.password_kept = PasswordKept::ask;
    const std::string text = write_profile_list({in_file, in_store, asked});
    EXPECT_EQ(text, R"([{"id":"1","name":"Cliente","host":"ftp.example.com","username":"deploy",)"
                    R"("password":"secret","port":21,"protocol":"ftps","basePath":"/var/www",)"
                    R"("product":"custom","customPath":"shop/v2"},)"
                    R"({"id":"2","name":"Cliente","host":"ftp.example.com","username":"deploy",)"
                    R"("password":"","port":22,"protocol":"ftps","basePath":"/var/www",)"
                    R"("product":"custom","customPath":"shop/v2","passwordKept":"store"},)"
                    R"({"id":"3","name":"Cliente","host":"ftp.example.com","username":"deploy",)"
                    R"("password":"","port":990,"protocol":"ftps","basePath":"/var/www",)"
                    R"("product":"custom","customPath":"shop/v2","passwordKept":"ask"}])");
    auto read = read_profile_list(text);
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(*read, (std::vector<Profile>{in_file, in_store, asked}));
    // The same text takes the second route, parsed by the JSON library and then decoded, and must
    // give what the reader gives, passwordKept included.
    auto decoded = decode_profile_list(nlohmann::json::parse(text));
    ASSERT_TRUE(decoded) << decoded.error().text;
    EXPECT_EQ(*decoded, *read);
}

TEST(ProfileJsonPasswordKept, AFileFromALaterVersionStaysReadable) {
    const std::string base =
        R"({"id":"1","name":"n","host":"h","username":"u","password":"","port":21,)"
        R"("protocol":"ftp","basePath":"/",)";
    // A place this version does not know: not the file, so the password is asked for.
    auto later = read_profile_list("[" + base + R"("passwordKept":"vault"}])");
    ASSERT_TRUE(later) << later.error().text;
    EXPECT_EQ((*later)[0].password_kept, PasswordKept::ask);
    // The column is the closing quote of the second key: 104 characters come before the first
    // passwordKept, 23 are that key with its value and comma, and 14 are the second key, 141 in
    // all.
    auto twice =
        read_profile_list("[" + base + R"("passwordKept":"store","passwordKept":"store"}])");
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().text, "duplicate field `passwordKept` at line 1 column 141");
    auto number = read_profile_list("[" + base + R"("passwordKept":1}])");
    ASSERT_FALSE(number);
    EXPECT_TRUE(number.error().text.starts_with("invalid type: integer `1`, expected a string"))
        << number.error().text;
}

// Holds the required fields only; product and customPath are left out. Expected columns below are
// counted on this text, so a change to its length moves them.
const std::string valid =
    R"({"id":"1","name":"n","host":"h","username":"u","password":"p","port":21,)"
    R"("protocol":"ftp","basePath":"/"})";

// Puts the valid profile into a list and replaces the first match only. The text sought must be
// there: otherwise find gives npos and replace throws std::out_of_range. Quotes belong to the
// search text where needed: "n" with its quotes finds the value and not the start of "name".
std::string with(std::string_view from, std::string_view to) {
    std::string text = "[" + valid + "]";
    text.replace(text.find(from), from.size(), to);
    return text;
}

struct FaultCase {
    std::string name;
    std::string input;
    std::string fault;
    // Test names show the case name instead of a byte dump.
    friend void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
};

class ProfileJsonFaults : public testing::TestWithParam<FaultCase> {};

// One bad profile refuses the whole list; there is no partial result. The fault is compared in
// full, its place included.
TEST_P(ProfileJsonFaults, RejectTheWholeListNamingProblemAndPlace) {
    const FaultCase& c = GetParam();
    auto read = read_profile_list(c.input);
    ASSERT_FALSE(read) << c.input;
    EXPECT_EQ(read.error().text, c.fault) << c.input;
    EXPECT_EQ(read.error().kind, Failure::Kind::local_read);
}

// The valid object is 104 characters long, so in the list its closing brace is at column 105;
// without the 11 characters of host it is at 94, where the missing field is noticed. A line break
// sets the column back to 0, as raw_control_character shows. 2e1 is refused although it equals 20,
// because an exponent makes it a floating point number. For unknown_key_too_deep the brackets
// begin at column 7, so 127 of the 200 are read by column 133: values of unknown keys are bound by
// the depth limit too.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileJsonFaults,
    testing::Values(
        FaultCase{"empty", "", "EOF while parsing a value at line 1 column 0"},
        FaultCase{"only_space", "  \n ", "EOF while parsing a value at line 2 column 1"},
        FaultCase{"open_list", "[", "EOF while parsing a list at line 1 column 1"},
        FaultCase{"cut_in_object", "[{\"id\":\"1\"",
                  "EOF while parsing an object at line 1 column 10"},
        FaultCase{"cut_in_string", "[{\"id\":\"1", "EOF while parsing a string at line 1 column 9"},
        FaultCase{"missing_required", with(R"("host":"h",)", ""),
                  "missing field `host` at line 1 column 94"},
        FaultCase{"missing_first_in_record_order", "[{}]", "missing field `id` at line 1 column 3"},
        FaultCase{"missing_on_later_line", "[\n {\"id\":\"1\"\n }\n]",
                  "missing field `name` at line 3 column 2"},
        FaultCase{"duplicate", with(R"("host":"h")", R"("host":"h","host":"i")"),
                  "duplicate field `host` at line 1 column 39"},
        FaultCase{"duplicate_port", with(R"("port":21)", R"("port":21,"port":21)"),
                  "duplicate field `port` at line 1 column 79"},
        FaultCase{"port_text", with("21", R"("21")"),
                  R"(invalid type: string "21", expected u16 at line 1 column 74)"},
        FaultCase{"port_too_big", with("21", "70000"),
                  "invalid value: integer `70000`, expected u16 at line 1 column 75"},
        FaultCase{"port_negative", with("21", "-1"),
                  "invalid value: integer `-1`, expected u16 at line 1 column 72"},
        FaultCase{"port_fraction", with("21", "21.5"),
                  "invalid type: floating point `21.5`, expected u16 at line 1 column 74"},
        FaultCase{"port_exponent", with("21", "2e1"),
                  "invalid type: floating point `20.0`, expected u16 at line 1 column 73"},
        FaultCase{"port_null", with("21", "null"),
                  "invalid type: null, expected u16 at line 1 column 74"},
        FaultCase{"text_as_number", with(R"("n")", "5"),
                  "invalid type: integer `5`, expected a string at line 1 column 19"},
        FaultCase{"text_as_null", with(R"("n")", "null"),
                  "invalid type: null, expected a string at line 1 column 22"},
        FaultCase{"text_as_list", with(R"("n")", "[]"),
                  "invalid type: sequence, expected a string at line 1 column 19"},
        FaultCase{"list_is_object", valid,
                  "invalid type: map, expected a sequence at line 1 column 1"},
        FaultCase{"element_not_object", "[1]",
                  "invalid type: integer `1`, expected struct Profile at line 1 column 2"},
        FaultCase{"trailing_characters", "[] x", "trailing characters at line 1 column 4"},
        FaultCase{"trailing_comma", "[" + valid + ",]", "trailing comma at line 1 column 107"},
        FaultCase{"missing_comma", "[" + valid + valid + "]",
                  "expected `,` or `]` at line 1 column 106"},
        FaultCase{"missing_colon", with(R"("id":)", R"("id")"), "expected `:` at line 1 column 7"},
        FaultCase{"bare_key", with(R"("id")", "id"), "key must be a string at line 1 column 3"},
        FaultCase{"bad_literal", with(R"("n")", "nul"), "expected ident at line 1 column 22"},
        FaultCase{"no_value", with(R"("n")", "}"), "expected value at line 1 column 19"},
        FaultCase{"leading_zero", with("21", "021"), "invalid number at line 1 column 72"},
        FaultCase{"invalid_escape", with(R"("p")", R"("\q")"),
                  "invalid escape at line 1 column 62"},
        FaultCase{"raw_control_character", with(R"("p")", "\"a\nb\""),
                  "control character (\\u0000-\\u001F) found while parsing a string at line 2 "
                  "column 0"},
        FaultCase{"lone_surrogate", with(R"("p")", R"("\ud800x")"),
                  "lone leading surrogate in hex escape at line 1 column 66"},
        FaultCase{"unknown_key_too_deep", with(R"("id":"1")", R"("x":)" + std::string(200, '[')),
                  "recursion limit exceeded at line 1 column 133"}),
    [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

TEST(ProfileJsonReader, AcceptsPortBounds) {
    // Port 0 is accepted as well: the reader checks that the number fits in a u16, not that one
    // could connect to it.
    for (std::string port : {"0", "65535"}) {
        auto read = read_profile_list(with("21", port));
        ASSERT_TRUE(read) << port << ": " << read.error().text;
        EXPECT_EQ((*read)[0].port, std::stoi(port));
    }
}

// The value is already parsed, so no line or column is left to report: the fault ends where the
// reader's would go on with "at line".
struct DecodeCase {
    std::string name;
    nlohmann::json value;
    std::string fault;
    // Test names show the case name instead of a byte dump.
    friend void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }
};

class ProfileArgumentFaults : public testing::TestWithParam<DecodeCase> {};

TEST_P(ProfileArgumentFaults, FollowTheReaderWording) {
    auto decoded = decode_profile_list(GetParam().value);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().text, GetParam().fault);
    // A command argument: the request is refused, no file is involved.
    EXPECT_EQ(decoded.error().kind, Failure::Kind::invalid_request);
}

// Parses the text anew for each call, so a caller can change its result without touching another
// case.
nlohmann::json valid_value() {
    return nlohmann::json::parse(valid);
}

nlohmann::json valid_with(const std::string& key, nlohmann::json value) {
    nlohmann::json profile = valid_value();
    // A discarded value is the sign to remove the key. null cannot serve for that, because
    // name_null needs it as a real value in the profile.
    if (value.is_discarded()) {
        profile.erase(key);
    } else {
        profile[key] = std::move(value);
    }
    // array() makes a list of one element for certain; plain braces around a single json value may
    // be taken as a copy of it by some compilers.
    return nlohmann::json::array({profile});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileArgumentFaults,
    testing::Values(
        DecodeCase{"not_a_list", valid_value(), "invalid type: map, expected a sequence"},
        DecodeCase{"element_text", nlohmann::json::array({"x"}),
                   R"(invalid type: string "x", expected struct Profile)"},
        DecodeCase{"missing", valid_with("basePath", nlohmann::json::value_t::discarded),
                   "missing field `basePath`"},
        DecodeCase{"port_big", valid_with("port", 70000),
                   "invalid value: integer `70000`, expected u16"},
        DecodeCase{"port_text", valid_with("port", "21"),
                   R"(invalid type: string "21", expected u16)"},
        DecodeCase{"name_null", valid_with("name", nullptr),
                   "invalid type: null, expected a string"},
        DecodeCase{"product_number", valid_with("product", 1),
                   "invalid type: integer `1`, expected a string"}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

TEST(ProfileArgument, DecodesLikeTheReader) {
    // The added key must be ignored, since the result is compared with the same profile read from
    // text that does not have it.
    nlohmann::json value = valid_with("notes", "ignored");
    auto decoded = decode_profile_list(value);
    ASSERT_TRUE(decoded) << decoded.error().text;
    auto read = read_profile_list("[" + valid + "]");
    ASSERT_TRUE(read);
    EXPECT_EQ(*decoded, *read);
}

}  // namespace
}  // namespace orvane::profiles
