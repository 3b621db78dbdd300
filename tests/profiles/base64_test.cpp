/*
 * Checks Base64 encoding and decoding with fixed pairs, with round trips of binary data and with
 * malformed texts. The pairs must convert both ways; the malformed texts must be refused with an
 * exact message and the local_read kind. Offsets in those messages count bytes from 0.
 */
#include <gtest/gtest.h>

#include <string>

#include "profiles/base64.hpp"

namespace orvane::profiles {
namespace {

struct Vector {
    std::string plain;
    std::string encoded;
};

class Base64Rfc4648 : public testing::TestWithParam<Vector> {};

TEST_P(Base64Rfc4648, EncodesAndDecodes) {
    EXPECT_EQ(base64_encode(GetParam().plain), GetParam().encoded);
    auto decoded = base64_decode(GetParam().encoded);
    ASSERT_TRUE(decoded) << decoded.error().text;
    EXPECT_EQ(*decoded, GetParam().plain);
}

// Lengths 0 to 6 meet each remainder of a division by 3 twice or more: one byte left over gives
// two padding signs, two bytes give one, none gives no padding.
INSTANTIATE_TEST_SUITE_P(Vectors, Base64Rfc4648,
                         testing::Values(Vector{"", ""}, Vector{"f", "Zg=="}, Vector{"fo", "Zm8="},
                                         Vector{"foo", "Zm9v"}, Vector{"foob", "Zm9vYg=="},
                                         Vector{"fooba", "Zm9vYmE="},
                                         Vector{"foobar", "Zm9vYmFy"}));

TEST(Base64, EveryByteValueRoundTrips) {
    std::string all;
    for (int i = 0; i < 256; ++i) {
        all += static_cast<char>(i);
    }
    // The lengths are 0, 37, 74 and so on to 222. As 37 leaves 1 when divided by 3, they pass
    // through all three padding cases.
    for (std::size_t length = 0; length <= all.size(); length += 37) {
        std::string bytes = all.substr(all.size() - length);
        auto decoded = base64_decode(base64_encode(bytes));
        ASSERT_TRUE(decoded) << decoded.error().text;
        EXPECT_EQ(*decoded, bytes);
    }
    // These 24 bits split into 62, 63, 62, 63, the two values for which the URL-safe alphabet has
    // other symbols.
    EXPECT_EQ(base64_encode("\xfb\xff\xbf"), "+/+/");
}

struct Fault {
    std::string input;
    std::string description;
};

class Base64Faults : public testing::TestWithParam<Fault> {};

TEST_P(Base64Faults, AreDescribed) {
    auto decoded = base64_decode(GetParam().input);
    ASSERT_FALSE(decoded) << GetParam().input;
    EXPECT_EQ(decoded.error().text, GetParam().description) << GetParam().input;
    EXPECT_EQ(decoded.error().kind, Failure::Kind::local_read);
}

// One symbol left over, as in Zm9vY, holds 6 bits and cannot make a byte. In Zh== the h is 33,
// binary 100001, but a single byte uses only its top two bits, so the low four must be 0. In Zm9=
// the 9 is 61, binary 111101, and its low two bits must be 0.
INSTANTIATE_TEST_SUITE_P(Cases, Base64Faults,
                         testing::Values(
                             // Symbols outside the standard alphabet, white space included.
                             Fault{"Zm9v\nYmFy", "Invalid symbol 10, offset 4."},
                             Fault{" Zm9v", "Invalid symbol 32, offset 0."},
                             Fault{"Zm9v-_==", "Invalid symbol 45, offset 4."},
                             Fault{"Zg==Zg==", "Invalid symbol 61, offset 2."},
                             Fault{"Z=g=", "Invalid symbol 61, offset 1."},
                             Fault{"Zm9v\xc3\xa9", "Invalid symbol 195, offset 4."},
                             // A length no Base64 text can have.
                             Fault{"Zm9vY", "Invalid input length."},
                             Fault{"Z===", "Invalid input length."},
                             // Padding missing, short or too long.
                             Fault{"Zg", "Invalid padding"}, Fault{"Zg=", "Invalid padding"},
                             Fault{"Zm8", "Invalid padding"}, Fault{"Zm8==", "Invalid padding"},
                             Fault{"Zm9v=", "Invalid padding"}, Fault{"====", "Invalid padding"},
                             // Unused low bits set: not the canonical text of its bytes.
                             Fault{"Zh==", "Invalid last symbol 104, offset 1."},
                             Fault{"Zm9=", "Invalid last symbol 57, offset 2."}));

}  // namespace
}  // namespace orvane::profiles
