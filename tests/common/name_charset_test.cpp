// The conversions between the program's UTF-8 names and the character sets
// FTP names travel in.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "common/name_charset.hpp"
#include "common/utf8.hpp"

namespace orvane {
namespace {

struct Latin1Case {
    std::string name;
    std::string utf8;
    std::optional<std::string> latin1;  // nothing: Latin-1 cannot carry it
    friend void PrintTo(const Latin1Case& c, std::ostream* os) { *os << c.name; }
};

class Latin1Names : public ::testing::TestWithParam<Latin1Case> {};

TEST_P(Latin1Names, EncodeAndDecodeAgree) {
    const Latin1Case& c = GetParam();
    EXPECT_EQ(encode_name(NameCharset::latin1, c.utf8), c.latin1);
    if (c.latin1) {
        EXPECT_EQ(decode_name(NameCharset::latin1, *c.latin1), c.utf8);
    }
    // UTF-8 carries every name as it is.
    for (NameCharset utf8 : {NameCharset::automatic, NameCharset::utf8}) {
        EXPECT_EQ(encode_name(utf8, c.utf8), c.utf8);
        EXPECT_EQ(decode_name(utf8, c.utf8), c.utf8);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Latin1Names,
    ::testing::Values(Latin1Case{"ascii", "css/site.css", "css/site.css"},
                      Latin1Case{"e_grave", "caff\xC3\xA8.txt", "caff\xE8.txt"},
                      Latin1Case{"first_above_ascii", "\xC2\x80", "\x80"},
                      Latin1Case{"no_break_space",
                                 "a\xC2\xA0"
                                 "b",
                                 "a\xA0"
                                 "b"},
                      Latin1Case{"last_of_latin1", "\xC3\xBF", "\xFF"},
                      Latin1Case{"mixed",
                                 "d\xC3\xA9j\xC3\xA0 vu/\xC3\x9C"
                                 "ber.html",
                                 "d\xE9j\xE0 vu/\xDC"
                                 "ber.html"},
                      // Beyond U+00FF: the first one, the euro sign (which Windows-1252
                      // has at 0x80, Latin-1 not at all), CJK, an emoji.
                      Latin1Case{"first_beyond", "\xC4\x80", std::nullopt},
                      Latin1Case{"euro_sign", "price\xE2\x82\xAC.txt", std::nullopt},
                      Latin1Case{"cjk", "\xE5\x90\x8D\xE5\x89\x8D.html", std::nullopt},
                      Latin1Case{"emoji", "\xF0\x9F\x98\x80.png", std::nullopt},
                      // Not UTF-8 at all: no character to carry.
                      Latin1Case{"invalid_byte", "bad\xFF.txt", std::nullopt},
                      Latin1Case{"overlong_form_of_h", "\xC1\xA8", std::nullopt},
                      Latin1Case{"cut_off_sequence", "caff\xC3", std::nullopt}),
    [](const auto& info) { return info.param.name; });

// Every byte a Latin-1 server can send decodes to one character, as valid
// UTF-8, and encodes back to that byte.
TEST(Latin1Bytes, EveryByteDecodesToUtf8AndBack) {
    for (int value = 1; value < 256; ++value) {
        const std::string byte(1, static_cast<char>(value));
        const std::string name = decode_name(NameCharset::latin1, byte);
        EXPECT_EQ(utf8_fault(name), std::nullopt) << value;
        EXPECT_EQ(name.size(), value < 0x80 ? 1u : 2u) << value;
        EXPECT_EQ(encode_name(NameCharset::latin1, name), byte) << value;
    }
}

TEST(NameCharsetKeys, OnlyTheThreeKeysAsWritten) {
    for (NameCharset charset : {NameCharset::automatic, NameCharset::utf8, NameCharset::latin1}) {
        EXPECT_EQ(parse_name_charset(name_charset_key(charset)), charset);
    }
    for (const char* key : {"", "UTF-8", "utf8", "latin1", "Latin-1", "iso-8859-1", "auto "}) {
        EXPECT_EQ(parse_name_charset(key), std::nullopt) << '"' << key << '"';
    }
}

}  // namespace
}  // namespace orvane
