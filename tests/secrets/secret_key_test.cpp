// The one text form of a key, the Keychain's account for an entry.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "secrets/secret_key.hpp"

namespace orvane::secrets {
namespace {

TEST(SecretKeyText, EveryKeyComesBackFromItsText) {
    const std::vector<SecretKey> keys{
        {"p1", "files.example.com", 22, "deploy", "sftp"},
        {"", "", 0, "", ""},
        // Each separator inside each field, and the escape character itself.
        {"a/b:c@d%e", "::1", 65535, "user@corp:x/y%", "ftp://"},
        {"prof-ü", "bücher.例え.jp", 21, "José Ñúñez", "ftps"},
        {"tab\there", "line\nbreak", 990, "del\x7f", "\x01"},
    };
    for (const SecretKey& key : keys) {
        auto back = key_from_text(key_text(key));
        ASSERT_TRUE(back) << key_text(key);
        EXPECT_EQ(*back, key) << key_text(key);
    }
    EXPECT_EQ(key_text(keys[0]), "sftp://deploy@files.example.com:22/p1");
    EXPECT_EQ(key_text(keys[2]),
              "ftp%3A%2F%2F://user%40corp%3Ax%2Fy%25@%3A%3A1:65535/a%2Fb%3Ac%40d%25e");
}

TEST(SecretKeyText, OnlyTheTextsItWritesAreKeys) {
    const std::vector<std::string> texts{
        "",
        "sftp//deploy@host:22/p1",        // no "://"
        "sftp://deploy-host:22/p1",       // no "@"
        "sftp://deploy@host/p1",          // no port
        "sftp://deploy@host:22",          // no profile
        "sftp://deploy@host:/p1",         // empty port
        "sftp://deploy@host:65536/p1",    // port too large
        "sftp://deploy@host:022/p1",      // not the port's one form
        "sftp://deploy@host:2x/p1",       // not a number
        "sftp://de@ploy@host:22/p1",      // separator left unescaped
        "sftp://deploy@host:22/p1/more",  // separator left unescaped
        "sftp://deploy@host:22/p%2",      // cut escape
        "sftp://deploy@host:22/p%zz",     // not hex
        "sftp://deploy@host:22/p%41",     // escaped what is never escaped
        "sftp://deploy@host:22/p%2f",     // lower-case hex: not the one form
    };
    for (const std::string& text : texts) {
        EXPECT_FALSE(key_from_text(text)) << text;
    }
}

TEST(SecretKeyText, KeysThatNoStoreCanKeepAreNamed) {
    EXPECT_FALSE(key_fault({"p1", "host", 21, "user", "ftp"}));
    EXPECT_TRUE(key_fault({"p1", std::string("ho\0st", 5), 21, "user", "ftp"}));
    EXPECT_TRUE(key_fault({"p1", "host", 21, "\xc3(", "ftp"}));
    EXPECT_TRUE(key_fault({std::string(4097, 'p'), "host", 21, "user", "ftp"}));
}

}  // namespace
}  // namespace orvane::secrets
