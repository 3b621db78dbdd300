// What the servers' listing answers become: MLSD facts, NLST names, FEAT lines.
#include <gtest/gtest.h>

#include "transfer/ftp/ftp_listing.hpp"

namespace orvane::transfer {
namespace {

// A feature is matched on the first word of its line, whatever its case, so the fact list after
// MLST does not hide it.
TEST(FtpFeatures, OnlyFeatureLinesCount) {
    const std::string feat = "211-Features:\n EPRT\n MLST type*;size*;modify*;\n SIZE\n211 End";
    EXPECT_TRUE(ftp_feature_offered(feat, "MLST"));
    EXPECT_TRUE(ftp_feature_offered(feat, "size"));
    EXPECT_FALSE(ftp_feature_offered(feat, "MLSD"));
    // The text after 211- is the reply's heading, so a name there offers nothing.
    EXPECT_FALSE(ftp_feature_offered("211-Features: MLSD\n211 End", "MLSD"));
}

TEST(FtpTimes, ParseAsUtc) {
    EXPECT_EQ(parse_ftp_time("19700101000000"), 0);
    // 20801 days of 86400 seconds plus 18 hours; a fraction of a second is dropped.
    EXPECT_EQ(parse_ftp_time("20261214180000"), 1797271200);
    EXPECT_EQ(parse_ftp_time("20261214180000.123"), 1797271200);
    // Empty, 13 digits, a letter as the last digit, month 13, and a tail that is no fraction.
    for (const char* bad :
         {"", "2026121418000", "2026121418000x", "20261314180000", "20261214180000x1"}) {
        EXPECT_FALSE(parse_ftp_time(bad)) << bad;
    }
}

TEST(Mlsd, FactsAndNames) {
    const std::string answer =
        "type=cdir;modify=20261214180000; .\r\n"
        "type=pdir;modify=20261214180000; ..\r\n"
        "type=file;size=12;modify=20261214180000;UNIX.mode=0644; index.html\r\n"
        "Type=DIR;Modify=20261214180000; css\r\n"
        "type=OS.unix=slink:/x;size=3; link\r\n"
        "type=file;size=5; name with  blanks; and semicolon\r\n"
        "no-blank-line\r\n"
        "type=file;size=1; ../escape\r\n";
    const auto entries = parse_mlsd(answer);
    // Four of the eight lines remain: cdir, pdir, the line without a blank and the name holding a
    // slash are left out.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, "index.html");
    EXPECT_EQ(entries[0].type, RemoteEntry::Type::file);
    EXPECT_EQ(entries[0].size, 12u);
    EXPECT_EQ(entries[0].mtime, 1797271200);
    EXPECT_EQ(entries[1].type, RemoteEntry::Type::folder);
    EXPECT_EQ(entries[2].type, RemoteEntry::Type::other);
    // The name starts after the first blank, so later blanks and semicolons belong to it.
    EXPECT_EQ(entries[3].name, "name with  blanks; and semicolon");
    EXPECT_EQ(entries[3].size, 5u);
    EXPECT_FALSE(entries[3].mtime);
}

TEST(Nlst, NamesCutToTheirLastComponent) {
    // Lines may end in a bare line feed; empty names, "." and ".." are skipped, the last even
    // behind a path.
    const auto entries = parse_nlst("/www/site/a.txt\r\nb.txt\n.\n/www/site/..\r\n\r\n");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "a.txt");
    EXPECT_EQ(entries[1].name, "b.txt");
    EXPECT_EQ(entries[1].type, RemoteEntry::Type::unknown);
}

}  // namespace
}  // namespace orvane::transfer
