/*
 * Checks the folder walk behind an upload's preview on real temporary trees: which files are
 * listed, under what relative names, and what is reported as unreadable or as outside the chosen
 * charset. Tests build a tree under the fixture's root, then compare the plain listing, the walker
 * or the preview with the expected names. Where permissions matter, the call goes through a helper
 * that runs it without privileges and brings the result back as one string, because root would
 * pass the mode bits. Listing order is mostly left open, so the matchers ignore it unless order is
 * the point.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/file_walk.hpp"
#include "tests/child_process.hpp"
#include "transfer/local/folder_preview.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;
using transfer::list_folder_contents;

class FolderListing : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so it needs a writable buffer that
        // holds the full path. The base is set only after it succeeds: TearDown still runs after a
        // fatal failure here and then finds an empty path.
        std::string pattern = (fs::temp_directory_path() / "orvane-walk-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base = pattern;
        ::chmod(base.c_str(), 0755);  // readable by the unprivileged listing below
        // The root sits one level below the base, so tests can put link targets, a link to the
        // root or a missing path beside it without these being part of the walked tree.
        root = base / "site";
        fs::create_directory(root);
    }
    void TearDown() override {
        std::error_code ignored;
        // Some tests leave folders with mode 0, which an unprivileged run could neither enter nor
        // empty. The iterator yields a folder before it descends into it, so restoring the mode
        // here opens it in time for the next step. Links are left out because chmod follows them
        // and would change their target.
        for (auto& entry : fs::recursive_directory_iterator(base, ignored)) {
            if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
                ::chmod(entry.path().c_str(), 0755);
            }
        }
        fs::remove_all(base, ignored);
    }
    // Creates the missing parent folders too, so one call with "css/site.css" is enough. Returns
    // the full path, not the relative one.
    fs::path file(const fs::path& relative, const std::string& content = "x") {
        fs::path path = root / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << content;
        return path;
    }

    fs::path base;
    fs::path root;
};

TEST_F(FolderListing, EmptyAndMissingFoldersGiveEmptyLists) {
    EXPECT_THAT(list_folder_contents(root.string()), IsEmpty());
    EXPECT_THAT(list_folder_contents((base / "missing").string()), IsEmpty());
    EXPECT_THAT(list_folder_contents(""), IsEmpty());
}

TEST_F(FolderListing, FilesRelativeToTheRootWithSlashes) {
    file("index.html");
    file("css/site.css");
    fs::create_directories(root / "empty/deeper");
    EXPECT_THAT(list_folder_contents(root.string()),
                UnorderedElementsAre("index.html", "css/site.css"));
    // A trailing slash on the root changes nothing.
    EXPECT_THAT(list_folder_contents(root.string() + "/"),
                UnorderedElementsAre("index.html", "css/site.css"));
}

TEST_F(FolderListing, WalkerGivesFullPathAndComponents) {
    fs::path css = file("css/site.css");
    auto files = walk_folder(root.string()).files;
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, css.string());
    EXPECT_THAT(files[0].relative, ElementsAre("css", "site.css"));
}

TEST_F(FolderListing, HiddenFilesAreListed) {
    file(".DS_Store");
    file(".well-known/acme");
    EXPECT_THAT(list_folder_contents(root.string()),
                UnorderedElementsAre(".DS_Store", ".well-known/acme"));
}

TEST_F(FolderListing, SubfoldersAreWalkedDepthFirst) {
    // Each folder adds four files: three below it and one "top-" file beside it in the root. That
    // makes 5 x 4 = 20 names, with siblings that could break up a folder's run if the walk mixed
    // levels.
    std::vector<std::string> folders{"a", "b", "c", "d", "e"};
    for (const std::string& f : folders) {
        file(f + "/1");
        file(f + "/2");
        file(f + "/inner/3");
        file("top-" + f);
    }
    auto names = list_folder_contents(root.string());
    ASSERT_EQ(names.size(), 20u);
    // Everything below one folder comes in one unbroken run.
    for (const std::string& f : folders) {
        std::vector<std::size_t> at;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i].starts_with(f + "/")) {
                at.push_back(i);
            }
        }
        ASSERT_EQ(at.size(), 3u) << f;
        // Three names in one run span two positions, for example 4, 5 and 6 give 6 - 4 = 2. A
        // foreign name in between would make the span larger.
        EXPECT_EQ(at.back() - at.front(), 2u) << f;
    }
}

TEST_F(FolderListing, DeepTreesAreWalkedCompletely) {
    std::string deep;
    for (int i = 0; i < 40; ++i) {
        // The path grows by one level each round and every level gets its own file, so 40 names
        // prove that no level was dropped, and the last one is the deepest.
        deep += "level" + std::to_string(i) + "/";
        file(deep + "f");
    }
    auto names = list_folder_contents(root.string());
    EXPECT_EQ(names.size(), 40u);
    EXPECT_THAT(names, testing::Contains(deep + "f"));
}

TEST_F(FolderListing, LinksBelowTheRootAreNeitherListedNorEntered) {
    fs::path outside = base / "outside";
    fs::create_directories(outside / "folder");
    std::ofstream(outside / "secret.txt") << "x";
    std::ofstream(outside / "folder/inner.txt") << "x";
    file("real.txt");
    fs::create_symlink(outside / "secret.txt", root / "link-to-file");
    fs::create_directory_symlink(outside / "folder", root / "link-to-folder");
    // A link whose target does not exist must neither appear in the list nor stop the walk.
    fs::create_symlink(base / "nowhere", root / "broken-link");
    EXPECT_THAT(list_folder_contents(root.string()), ElementsAre("real.txt"));
}

TEST_F(FolderListing, RootThatIsALinkToAFolderIsFollowed) {
    file("index.html");
    fs::path link = base / "site-link";
    fs::create_directory_symlink(root, link);
    EXPECT_THAT(list_folder_contents(link.string()), ElementsAre("index.html"));
}

TEST_F(FolderListing, OnlyRegularFilesAreListed) {
    file("page.html");
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    fs::create_directory(root / "folder");
    EXPECT_THAT(list_folder_contents(root.string()), ElementsAre("page.html"));
}

TEST_F(FolderListing, FileAsRootGivesOneEmptyText) {
    fs::path only = file("index.html");
    // The file's path relative to itself has no components, so the result is one empty name,
    // unlike the empty list of a missing root.
    EXPECT_THAT(list_folder_contents(only.string()), ElementsAre(""));
}

TEST_F(FolderListing, InvalidUtf8NamesUseTheReplacementCharacter) {
    // The byte FF never occurs in valid UTF-8 and comes out as EF BF BD, the encoding of U+FFFD.
    // The valid accented name beside it must pass unchanged.
    file("bad\xff name.txt");
    file("ok/\xc3\xa9t\xc3\xa9.txt");
    EXPECT_THAT(list_folder_contents(root.string()),
                UnorderedElementsAre("bad\xef\xbf\xbd name.txt", "ok/\xc3\xa9t\xc3\xa9.txt"));
}

// Lists `path` as a user without special rights (as "nobody" when the suite runs as root).
std::vector<std::string> list_without_privileges(const std::string& path) {
    auto all = testing_support::run_without_privileges([&] {
        std::string out;
        for (const std::string& name : list_folder_contents(path)) {
            out += name;
            // A file name cannot contain a NUL, so it separates names safely even when they hold
            // spaces or line breaks.
            out += '\0';
        }
        return out;
    });
    if (!all) {
        // A marker entry rather than an empty list, so that a failed run cannot satisfy a test
        // that expects nothing to be listed.
        return {"the unprivileged listing failed"};
    }
    std::vector<std::string> names;
    // Every name ends in a NUL, so the search always finds one. For "a", NUL, "b", NUL the starts
    // are 0 and 2, and 4 equals the size and ends the loop.
    for (std::size_t start = 0; start < all->size();) {
        std::size_t end = all->find('\0', start);
        names.push_back(all->substr(start, end - start));
        start = end + 1;
    }
    return names;
}

TEST_F(FolderListing, UnreadableSubfolderIsSkippedAndSiblingsAreListed) {
    file("a/one.txt");
    file("locked/hidden.txt");
    file("z/two.txt");
    file("top.txt");
    ASSERT_EQ(::chmod((root / "locked").c_str(), 0), 0);
    EXPECT_THAT(list_without_privileges(root.string()),
                UnorderedElementsAre("a/one.txt", "z/two.txt", "top.txt"));
    // An unreadable root is skipped too.
    ASSERT_EQ(::chmod(root.c_str(), 0), 0);
    EXPECT_THAT(list_without_privileges(root.string()), IsEmpty());
}

// The preview as a user without special rights sees it.
nlohmann::json preview_without_privileges(const std::string& path) {
    auto answer = testing_support::run_without_privileges(
        [&] { return transfer::folder_preview_json(transfer::preview_folder(path)); });
    // On failure the result is a JSON string instead of an object, which callers can tell apart
    // before they look up keys.
    return answer ? nlohmann::json::parse(*answer)
                  : nlohmann::json("the unprivileged preview failed");
}

TEST_F(FolderListing, PreviewNamesWhatCannotBeRead) {
    file("index.html");
    file("secret.php");
    file("locked/hidden.txt");
    file("css/site.css");
    fs::create_symlink(root / "css/gone.css", root / "css/old.css");
    fs::create_symlink(root / "index.html", root / "home.html");  // a working link: no word
    ASSERT_EQ(::chmod((root / "secret.php").c_str(), 0), 0);
    ASSERT_EQ(::chmod((root / "locked").c_str(), 0), 0);

    nlohmann::json preview = preview_without_privileges(root.string());
    ASSERT_TRUE(preview.is_object()) << preview;
    EXPECT_THAT(preview["files"].get<std::vector<std::string>>(),
                UnorderedElementsAre("index.html", "css/site.css"));
    const std::string denied = "Permission denied (os error 13)";
    const std::string missing = "No such file or directory (os error 2)";
    // A set of name, kind and reason makes the comparison independent of the order in which the
    // walk met the entries.
    std::set<std::tuple<std::string, std::string, std::string>> unreadable;
    for (const auto& entry : preview["unreadable"]) {
        unreadable.emplace(entry["name"], entry["kind"], entry["reason"]);
    }
    // The locked folder is reported once under its own name; hidden.txt inside it cannot be seen
    // and so appears nowhere.
    EXPECT_EQ(unreadable, (std::set<std::tuple<std::string, std::string, std::string>>{
                              {"secret.php", "file", denied},
                              {"locked", "folder", denied},
                              {"css/old.css", "link", missing}}));
    // The plain listing keeps its shape: every regular file the walk can see.
    EXPECT_THAT(list_without_privileges(root.string()),
                UnorderedElementsAre("index.html", "secret.php", "css/site.css"));
}

// Latin-1 carries "caffè" but not CJK or the euro sign: those files are named
// apart, so the user knows before the upload which ones the server cannot take.
TEST_F(FolderListing, PreviewNamesFilesTheCharsetCannotCarry) {
    file("index.html");
    file("caff\xC3\xA8.txt");
    file("\xE5\x90\x8D.html");
    file("css/\xE2\x82\xAC.css");
    const transfer::FolderPreview latin1 =
        transfer::preview_folder(root.string(), NameCharset::latin1);
    EXPECT_THAT(latin1.files, UnorderedElementsAre("index.html", "caff\xC3\xA8.txt"));
    EXPECT_THAT(latin1.outside_charset,
                UnorderedElementsAre("\xE5\x90\x8D.html", "css/\xE2\x82\xAC.css"));
    EXPECT_THAT(nlohmann::json::parse(transfer::folder_preview_json(latin1))["outside_charset"]
                    .get<std::vector<std::string>>(),
                UnorderedElementsAre("\xE5\x90\x8D.html", "css/\xE2\x82\xAC.css"));
    for (NameCharset utf8 : {NameCharset::automatic, NameCharset::utf8}) {
        const transfer::FolderPreview preview = transfer::preview_folder(root.string(), utf8);
        EXPECT_EQ(preview.files.size(), 4u);
        EXPECT_THAT(preview.outside_charset, IsEmpty());
        // With nothing to report the key is left out altogether, not written as an empty array.
        EXPECT_FALSE(nlohmann::json::parse(transfer::folder_preview_json(preview))
                         .contains("outside_charset"));
    }
}

TEST_F(FolderListing, PreviewOfAnUnreadableRootNamesTheRoot) {
    file("index.html");
    ASSERT_EQ(::chmod(root.c_str(), 0), 0);
    nlohmann::json preview = preview_without_privileges(root.string());
    // The root is reported under an empty name, since names are relative to it. Comparing the
    // whole object also proves that no other key is present.
    EXPECT_EQ(
        preview,
        nlohmann::json::parse(
            R"json({"files":[],"unreadable":[{"name":"","kind":"folder","reason":"Permission denied (os error 13)"}]})json"));
    // A missing root is no problem to report: there is simply nothing.
    EXPECT_EQ(transfer::folder_preview_json(transfer::preview_folder((base / "missing").string())),
              R"({"files":[],"unreadable":[]})");
}

}  // namespace
}  // namespace orvane
