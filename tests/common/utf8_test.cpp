/*
 * Runs one table of byte strings through both UTF-8 helpers, so that the display text and the
 * fault description are checked against the same input. Each row becomes a test of its own. A row
 * without a fault must also come back unchanged as display text.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "common/utf8.hpp"

namespace {

// U+FFFD, the replacement character, written as its three UTF-8 bytes.
const std::string kReplacement = "\xEF\xBF\xBD";

struct Utf8Case {
    std::string name;
    std::string bytes;
    std::string lossy;                 // display text
    std::optional<std::string> fault;  // description of the first invalid sequence
    // GoogleTest finds this function by argument-dependent lookup and prints the case name instead
    // of the raw bytes, which are not valid text in some rows.
    friend void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }
};

class Utf8Cases : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Cases, DisplayTextAndFaultAgree) {
    const Utf8Case& c = GetParam();
    EXPECT_EQ(orvane::utf8_lossy(c.bytes), c.lossy);
    EXPECT_EQ(orvane::utf8_fault(c.bytes), c.fault);
}

// In "surrogate", ED may not be followed by A0, so the fault covers one byte, and the two
// continuation bytes left over are faults too: three replacements. In "cut_off_at_end", F0 9F 98
// is a good start that lacks its fourth byte, so it gives one replacement and counts as
// incomplete. Some literals are split because a hex escape would otherwise take in a following
// letter such as "b".
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Cases,
    testing::Values(Utf8Case{"ascii", "index.html", "index.html", std::nullopt},
                    Utf8Case{"accents_and_emoji", "caf\xC3\xA9 \xF0\x9F\x98\x80",
                             "caf\xC3\xA9 \xF0\x9F\x98\x80", std::nullopt},
                    Utf8Case{"lone_continuation",
                             "a\x80"
                             "b",
                             "a" + kReplacement + "b",
                             "invalid utf-8 sequence of 1 bytes from index 1"},
                    // A lead byte with one good continuation is one maximal invalid prefix.
                    Utf8Case{"broken_three_byte",
                             "\xE2\x82"
                             "x",
                             kReplacement + "x", "invalid utf-8 sequence of 2 bytes from index 0"},
                    Utf8Case{"overlong_slash", "\xC0\xAF", kReplacement + kReplacement,
                             "invalid utf-8 sequence of 1 bytes from index 0"},
                    Utf8Case{"surrogate", "\xED\xA0\x80",
                             kReplacement + kReplacement + kReplacement,
                             "invalid utf-8 sequence of 1 bytes from index 0"},
                    Utf8Case{"cut_off_at_end", "ok\xF0\x9F\x98", "ok" + kReplacement,
                             "incomplete utf-8 byte sequence from index 2"},
                    Utf8Case{"latin1_name", "r\xE9sum\xE9.txt",
                             "r" + kReplacement + "sum" + kReplacement + ".txt",
                             "invalid utf-8 sequence of 1 bytes from index 1"}));

}  // namespace
