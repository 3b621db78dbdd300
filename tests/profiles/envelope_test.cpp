/*
 * Checks both layers of the stored profiles: a JSON envelope that carries version, nonce and
 * profiles as they are, and the encryption that yields a nonce and a ciphertext in Base64. The
 * envelope tests fix the written text and the fault, with line and column, for malformed input.
 * The encryption tests seal a short text, often damage one part, and expect decrypt_data to name
 * the step that failed. Sealing takes a new nonce each time, so no ciphertext can be compared with
 * a fixed one; sizes, round trips and a separate decryption are checked instead.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <ostream>

#include <memory>
#include <set>
#include <string>

#include "common/unique_handle.hpp"
#include "profiles/base64.hpp"
#include "profiles/profile_crypto.hpp"
#include "profiles/stored_profiles.hpp"

namespace orvane::profiles {
namespace {

// Expected for a changed nonce, a changed ciphertext and one too short to hold a tag alike: the
// message does not tell these apart.
constexpr std::string_view failed = "Decryption error: authentication failed";

TEST(Envelope, IsWrittenAsFiveLinesWithoutFinalLineBreak) {
    EXPECT_EQ(write_envelope({1, "AAAAAAAAAAAAAAAA", "YWJj"}),
              "{\n  \"version\": 1,\n  \"nonce\": \"AAAAAAAAAAAAAAAA\",\n"
              "  \"profiles\": \"YWJj\"\n}");
}

TEST(Envelope, ReadsBackWhatWasWritten) {
    StoredProfiles written{1, "bm9uY2Vub25jZQ==", "Y2lwaGVy"};
    auto read = read_envelope(write_envelope(written));
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(read->version, 1u);
    EXPECT_EQ(read->nonce, written.nonce);
    EXPECT_EQ(read->profiles, written.profiles);
}

TEST(Envelope, AcceptsOtherKeyOrderExtraKeysAnyVersion) {
    // 4294967295 is the largest u32; one more is refused in the table below. White space may
    // follow the closing brace, while other characters there are a fault.
    auto read = read_envelope(
        R"( {"extra":{"a":[1,{"b":null}]},"profiles":"cA==","version":4294967295,"nonce":"bg=="})"
        "\r\n\t");
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(read->version, 4294967295u);
    EXPECT_EQ(read->nonce, "bg==");
    EXPECT_EQ(read->profiles, "cA==");
    // Empty texts pass because the envelope looks at shape and types only. An empty nonce is
    // refused later, by decrypt_data, with a length error.
    auto zero = read_envelope(R"({"version":0,"nonce":"","profiles":""})");
    ASSERT_TRUE(zero) << zero.error().text;
    EXPECT_EQ(zero->version, 0u);
}

// The name becomes part of the test's name, so GoogleTest needs it to be unique within the suite
// and made of letters, digits and underscores.
struct EnvelopeFault {
    std::string name;
    std::string input;
    std::string fault;
    // Test names show the case name instead of a byte dump.
    friend void PrintTo(const EnvelopeFault& c, std::ostream* os) { *os << c.name; }
};

class EnvelopeFaults : public testing::TestWithParam<EnvelopeFault> {};

TEST_P(EnvelopeFaults, AreReportedWithTheirPlace) {
    auto read = read_envelope(GetParam().input);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text, GetParam().fault);
    EXPECT_EQ(read.error().kind, Failure::Kind::local_read);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnvelopeFaults,
    testing::Values(
        EnvelopeFault{"empty", "", "EOF while parsing a value at line 1 column 0"},
        EnvelopeFault{"truncated", "{\n  \"version\": 1,\n  \"nonce\": \"AAAA",
                      "EOF while parsing a string at line 3 column 16"},
        EnvelopeFault{"plain_profile_list", "[{\"id\":\"1\"}]",
                      "invalid type: sequence, expected struct StoredProfiles at line 1 column 1"},
        EnvelopeFault{"version_missing", "{\n  \"nonce\": \"\",\n  \"profiles\": \"\"\n}",
                      "missing field `version` at line 4 column 1"},
        EnvelopeFault{"nonce_missing", R"({"version":1,"profiles":""})",
                      "missing field `nonce` at line 1 column 27"},
        EnvelopeFault{"duplicate", R"({"version":1,"version":1,"nonce":"","profiles":""})",
                      "duplicate field `version` at line 1 column 22"},
        EnvelopeFault{"version_negative", R"({"version":-1,"nonce":"","profiles":""})",
                      "invalid value: integer `-1`, expected u32 at line 1 column 13"},
        EnvelopeFault{"version_too_big", R"({"version":4294967296,"nonce":"","profiles":""})",
                      "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
        EnvelopeFault{"version_text", R"({"version":"1","nonce":"","profiles":""})",
                      "invalid type: string \"1\", expected u32 at line 1 column 14"},
        EnvelopeFault{"nonce_number", R"({"version":1,"nonce":12,"profiles":""})",
                      "invalid type: integer `12`, expected a string at line 1 column 23"},
        EnvelopeFault{"after_brace", R"({"version":1,"nonce":"","profiles":""}{})",
                      "trailing characters at line 1 column 39"}),
    [](const testing::TestParamInfo<EnvelopeFault>& info) { return info.param.name; });

TEST(ProfileCrypto, EncryptingTwiceGivesDifferentTextsThatBothDecrypt) {
    auto first = encrypt_data("[]");
    auto second = encrypt_data("[]");
    ASSERT_TRUE(first) << first.error().text;
    ASSERT_TRUE(second) << second.error().text;
    EXPECT_NE(first->nonce, second->nonce);
    EXPECT_NE(first->ciphertext, second->ciphertext);
    // Each ciphertext opens only with the nonce it was sealed with, so the two are passed on as a
    // pair.
    for (const EncryptedText* sealed : {&*first, &*second}) {
        auto plain = decrypt_data(sealed->nonce, sealed->ciphertext);
        ASSERT_TRUE(plain) << plain.error().text;
        EXPECT_EQ(*plain, "[]");
    }
}

TEST(ProfileCrypto, EmptyListHasTheDocumentedSizes) {
    auto sealed = encrypt_data("[]");
    ASSERT_TRUE(sealed) << sealed.error().text;
    // Base64 turns 3 bytes into 4 symbols: the 12 bytes of nonce give 16 symbols, and 18 bytes of
    // ciphertext give 24, neither with padding.
    EXPECT_EQ(sealed->nonce.size(), 16u);
    EXPECT_EQ(sealed->ciphertext.size(), 24u);  // 2 bytes of text + 16 of tag
}

// The key is the same for every sealing, and GCM loses both secrecy and authentication when a
// nonce comes back under one key. The set keeps equal texts once, so a single repeat would leave
// fewer than 200.
TEST(ProfileCrypto, NoncesDoNotRepeat) {
    std::set<std::string> nonces;
    for (int i = 0; i < 200; ++i) {
        nonces.insert(encrypt_data("x")->nonce);
    }
    EXPECT_EQ(nonces.size(), 200u);
}

// The file format: the 32 key characters used directly as the AES-256 key,
// no associated data, the tag after the ciphertext. Checked with a separate
// EVP call so a change of format cannot pass unnoticed.
TEST(ProfileCrypto, MatchesPlainAes256GcmWithTheKeyBytes) {
    std::string plain = R"([{"id":"1","password":"sécret"}])";
    auto sealed = encrypt_data(plain);
    ASSERT_TRUE(sealed) << sealed.error().text;
    std::string nonce = *base64_decode(sealed->nonce);
    std::string data = *base64_decode(sealed->ciphertext);
    ASSERT_EQ(nonce.size(), 12u);
    // GCM does not pad, so the encrypted text is as long as the plain one in bytes (é counts as
    // two in UTF-8) and the tag starts at plain.size().
    ASSERT_EQ(data.size(), plain.size() + 16);

    std::string_view key = ORVANE_PROFILE_FILE_KEY;
    // EVP takes the key as a bare pointer and reads 32 bytes for AES-256, so the length has to be
    // checked before the call.
    ASSERT_EQ(key.size(), 32u);
    UniqueHandle<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free> context(EVP_CIPHER_CTX_new());
    auto bytes = [](std::string_view s) {
        return reinterpret_cast<const unsigned char*>(s.data());
    };
    // No nonce length is set, so EVP uses its default for GCM, 12 bytes, which is the size
    // asserted above.
    ASSERT_EQ(
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)), 1);
    std::string out(plain.size(), '\0');
    int n = 0;
    // Only the bytes before the tag go in. The text that comes out is not authenticated until the
    // final call succeeds.
    ASSERT_EQ(EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                                bytes(data), static_cast<int>(plain.size())),
              1);
    std::string tag = data.substr(plain.size());
    // The tag has to be set before the final call, which compares it. No associated data is passed
    // in, so text sealed with some would fail there.
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()), 1);
    int final_n = 0;
    ASSERT_EQ(EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(out.data()) + n,
                                  &final_n),
              1);
    EXPECT_EQ(out, plain);
}

// Replaces the symbol at `index` by another one of the alphabet.
std::string with_symbol_changed(std::string text, std::size_t index) {
    // Always a real change, and always to a valid symbol, so decoding still succeeds and the
    // damage is left for the tag check to find.
    text[index] = text[index] == 'A' ? 'B' : 'A';
    return text;
}

TEST(ProfileCrypto, AnyChangedCiphertextSymbolFailsAuthentication) {
    auto sealed = encrypt_data("[]");
    ASSERT_TRUE(sealed);
    // With padding, a change to = would end in a decode fault instead of an authentication
    // failure. With 18 bytes all six bits of each symbol count, so every change reaches the
    // encrypted text or the tag.
    ASSERT_EQ(sealed->ciphertext.find('='), std::string::npos);  // 18 bytes: no padding
    for (std::size_t i = 0; i < sealed->ciphertext.size(); ++i) {
        auto plain = decrypt_data(sealed->nonce, with_symbol_changed(sealed->ciphertext, i));
        ASSERT_FALSE(plain) << "symbol " << i;
        EXPECT_EQ(plain.error().text, failed) << "symbol " << i;
    }
}

TEST(ProfileCrypto, OtherNonceFailsAuthentication) {
    auto sealed = encrypt_data("[]");
    ASSERT_TRUE(sealed);
    // The changed nonce still decodes to 12 bytes, so it gets past the length check and fails only
    // at the tag.
    auto plain = decrypt_data(with_symbol_changed(sealed->nonce, 3), sealed->ciphertext);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().text, failed);
}

struct DecryptFault {
    std::string name;
    std::string nonce;       // "@" stands for a good nonce
    std::string ciphertext;  // "@" stands for a good ciphertext
    std::string message;
    // Test names show the case name instead of a byte dump.
    friend void PrintTo(const DecryptFault& c, std::ostream* os) { *os << c.name; }
};

class DecryptFaults : public testing::TestWithParam<DecryptFault> {};

TEST_P(DecryptFaults, HaveTheirOwnMessage) {
    auto sealed = encrypt_data("[]");
    ASSERT_TRUE(sealed);
    const DecryptFault& c = GetParam();
    std::string nonce = c.nonce == "@" ? sealed->nonce : c.nonce;
    std::string ciphertext = c.ciphertext;
    // A leading @ is replaced and what follows it is kept: "@\nAAAA" becomes 24 good symbols and
    // then a line break, hence offset 24 in the expected message. For the nonce, @ must be the
    // whole text.
    if (ciphertext.starts_with("@")) {
        ciphertext.replace(0, 1, sealed->ciphertext);
    }
    auto plain = decrypt_data(nonce, ciphertext);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().text, c.message);
    // What the file holds does not open: the file is unreadable, not the cipher broken.
    EXPECT_EQ(plain.error().kind, Failure::Kind::local_read);
}

// Eleven symbols and one = give 8 bytes, 22 symbols and two = give 16; both are valid Base64, so
// only the length is wrong. The 20 symbols of shorter_than_tag give 15 bytes, one less than a tag,
// and must fail as an ordinary authentication error.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecryptFaults,
    testing::Values(
        DecryptFault{"nonce_empty", "", "@", "Nonce length error: expected 12 bytes, got 0"},
        DecryptFault{"nonce_8_bytes", "AAAAAAAAAAA=", "@",
                     "Nonce length error: expected 12 bytes, got 8"},
        DecryptFault{"nonce_16_bytes", "AAAAAAAAAAAAAAAAAAAAAA==", "@",
                     "Nonce length error: expected 12 bytes, got 16"},
        DecryptFault{"nonce_not_base64", "AAAAAAAA AAAAAAA", "@",
                     "Nonce decode error: Invalid symbol 32, offset 8."},
        DecryptFault{"ciphertext_line_break", "@", "@\nAAAA",
                     "Ciphertext decode error: Invalid symbol 10, offset 24."},
        DecryptFault{"ciphertext_bad_padding", "@", "AAAAAA",
                     "Ciphertext decode error: Invalid padding"},
        DecryptFault{"shorter_than_tag", "@", "AAAAAAAAAAAAAAAAAAAA", std::string(failed)},
        DecryptFault{"empty_ciphertext", "@", "", std::string(failed)}),
    [](const testing::TestParamInfo<DecryptFault>& info) { return info.param.name; });

TEST(ProfileCrypto, InvalidUtf8PlaintextIsRefused) {
    // Encryption takes any bytes; UTF-8 is checked after decryption. The bytes e2 82 at index 4
    // begin a character of three bytes, but a quote follows, so two bytes are invalid.
    auto sealed = encrypt_data("[\"ok\xe2\x82\"]");
    ASSERT_TRUE(sealed);
    auto plain = decrypt_data(sealed->nonce, sealed->ciphertext);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().text, "UTF8 error: invalid utf-8 sequence of 2 bytes from index 4");
    // Here f0 9f begins a character of four bytes and the text ends after two, which is reported
    // as incomplete and not as invalid.
    auto cut = encrypt_data("ab\xf0\x9f");
    ASSERT_TRUE(cut);
    EXPECT_EQ(decrypt_data(cut->nonce, cut->ciphertext).error().text,
              "UTF8 error: incomplete utf-8 byte sequence from index 2");
}

}  // namespace
}  // namespace orvane::profiles
