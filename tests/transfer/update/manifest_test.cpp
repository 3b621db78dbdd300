// The per-destination manifest and its journal: what survives a crash in the
// middle of a line, folding, the file's mode, and an atomic replace that
// never leaves a half-written manifest behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/support/transfer_test_support.hpp"
#include "transfer/local/sha256.hpp"
#include "transfer/update/manifest.hpp"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using transfer::ManifestRecord;
using transfer::ManifestRecords;
using transfer::UploadManifest;

const std::string kHashA(64, 'a');
const std::string kHashB(64, 'b');

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void append(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << text;
}

TEST(ManifestText, RoundTripsAndRejectsAnyDamage) {
    const ManifestRecords records = {{"index.html", {10, 1'700'000'000'123'456'789, kHashA}},
                                     {"css/site.css", {0, -5, kHashB}},
                                     {"caffè \"quoted\".js", {7, 1, kHashA}}};
    const std::string text = transfer::manifest_text(records);
    ASSERT_EQ(transfer::parse_manifest(text), records);

    // A flipped byte anywhere, a line cut off, an extra line, a header that is not ours.
    std::string flipped = text;
    flipped[flipped.size() - 10] ^= 0x01;
    const std::string cut = text.substr(0, text.size() - 3);
    const std::string extra = text + transfer::journal_line("x", {1, 1, kHashA});
    for (const std::string& damaged :
         {flipped, cut, extra, std::string("{}\n"), std::string("not json\n"), std::string()}) {
        EXPECT_FALSE(transfer::parse_manifest(damaged)) << damaged;
    }
}

TEST(Journal, FoldSkipsDamagedLinesAndATruncatedLastOne) {
    ManifestRecords records = {{"a", {1, 1, kHashA}}, {"b", {2, 2, kHashA}}};
    std::string journal = transfer::journal_line("b", {3, 3, kHashB});
    journal += "{\"p\":\"c\",\"s\":1,\"m\":1,\"h\":\"not-a-hash\"}\n";  // well-formed, not trusted
    journal += std::string(transfer::kMaxManifestLine + 10, 'x') + "\n";  // too long
    journal += transfer::journal_line("d", {4, 4, kHashA});
    // The crash came in the middle of the last line.
    const std::string last = transfer::journal_line("e", {5, 5, kHashB});
    journal += last.substr(0, last.size() / 2);

    EXPECT_EQ(transfer::fold_journal(journal, records), 3u);
    const ManifestRecords expected = {
        {"a", {1, 1, kHashA}}, {"b", {3, 3, kHashB}}, {"d", {4, 4, kHashA}}};
    EXPECT_EQ(records, expected);
}

TEST(UploadManifestFile, RecordsSurviveACrashAndFoldIntoAPrivateManifest) {
    TempDir dir;
    const fs::path folder = dir.path() / "Orvane" / "uploads";
    fs::path manifest_path;
    fs::path journal_path;
    {
        auto first = UploadManifest::open(folder, "dest");
        ASSERT_TRUE(first) << first.error();
        EXPECT_FALSE((*first)->found());
        ASSERT_TRUE((*first)->record("one.txt", {1, 11, kHashA}));
        ASSERT_TRUE((*first)->record("two.txt", {2, 22, kHashB}));
        manifest_path = (*first)->manifest_path();
        journal_path = (*first)->journal_path();
        // Dropped without finish(): a crash, as far as the files are concerned.
    }
    EXPECT_FALSE(fs::exists(manifest_path));
    // The crash cut the next line short.
    append(journal_path, transfer::journal_line("three.txt", {3, 33, kHashA}).substr(0, 20));

    auto second = UploadManifest::open(folder, "dest");
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE((*second)->found());
    ASSERT_NE((*second)->find("one.txt"), nullptr);
    EXPECT_EQ(*(*second)->find("two.txt"), (ManifestRecord{2, 22, kHashB}));
    EXPECT_EQ((*second)->find("three.txt"), nullptr);
    // Folded at the start: the manifest holds both, the journal starts over.
    EXPECT_EQ(transfer::parse_manifest(slurp(manifest_path))->size(), 2u);
    EXPECT_EQ(fs::file_size(journal_path), 0u);

    ASSERT_TRUE((*second)->record("four.txt", {4, 44, kHashB}));
    ASSERT_TRUE((*second)->finish());
    EXPECT_FALSE(fs::exists(journal_path));
    EXPECT_EQ(transfer::parse_manifest(slurp(manifest_path))->size(), 3u);

    struct stat info {};
    ASSERT_EQ(::stat(manifest_path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Written through a temporary file and a rename: nothing else is left in the folder.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"dest.manifest"});
}

TEST(UploadManifestFile, ADamagedManifestCountsAsAbsent) {
    TempDir dir;
    {
        auto manifest = UploadManifest::open(dir.path(), "dest");
        ASSERT_TRUE(manifest);
        ASSERT_TRUE((*manifest)->record("a", {1, 1, kHashA}));
        ASSERT_TRUE((*manifest)->finish());
    }
    const fs::path path = dir.path() / "dest.manifest";
    std::string text = slurp(path);
    text[text.size() - 5] = 'X';
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;

    auto reopened = UploadManifest::open(dir.path(), "dest");
    ASSERT_TRUE(reopened);
    EXPECT_FALSE((*reopened)->found());
    EXPECT_EQ((*reopened)->find("a"), nullptr);
}

TEST(DestinationKey, NamesEachDestinationApartAndLeavesThePasswordOut) {
    transfer::UploadConfig config;
    config.host = "example.com";
    config.port = 21;
    config.username = "ann";
    config.password = "secret";
    config.protocol = transfer::Protocol::ftp;
    config.remote_path = "/www";
    const std::string key = transfer::destination_key(transfer::destination_of(config));
    EXPECT_TRUE(transfer::is_sha256_hex(key));

    auto other_password = config;
    other_password.password = "changed";
    EXPECT_EQ(transfer::destination_key(transfer::destination_of(other_password)), key);

    auto variants = std::vector<transfer::UploadConfig>(5, config);
    variants[0].host = "example.org";
    variants[1].port = 2121;
    variants[2].username = "bob";
    variants[3].remote_path = "/www/shop";
    variants[4].protocol = transfer::Protocol::sftp;
    for (const auto& variant : variants) {
        EXPECT_NE(transfer::destination_key(transfer::destination_of(variant)), key);
    }
    // Over FTP, names sent in Latin-1 are other files on the server than the
    // same names in UTF-8; "auto" and "utf-8" send the same bytes. SFTP names
    // are UTF-8 whatever the key says.
    auto latin1 = config;
    latin1.charset = NameCharset::latin1;
    EXPECT_NE(transfer::destination_key(transfer::destination_of(latin1)), key);
    auto utf8 = config;
    utf8.charset = NameCharset::utf8;
    EXPECT_EQ(transfer::destination_key(transfer::destination_of(utf8)), key);
    auto sftp = variants[4];
    sftp.charset = NameCharset::latin1;
    EXPECT_EQ(transfer::destination_key(transfer::destination_of(sftp)),
              transfer::destination_key(transfer::destination_of(variants[4])));
    // Fields cannot run into each other.
    auto shifted = config;
    shifted.host = "example.com2";
    shifted.port = 1;
    EXPECT_NE(transfer::destination_key(transfer::destination_of(shifted)), key);
}

}  // namespace
}  // namespace orvane::testing
