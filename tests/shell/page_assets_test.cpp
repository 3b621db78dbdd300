/*
 * Checks the page files built into the program against the source directory they come from, and
 * the lookup that serves them. The directory walk and `page_asset_paths` must name the same files,
 * and `find_page_asset` must return their exact bytes with a fitting MIME type. Further tests fix
 * which spellings of a path reach a file and which find nothing. The two locations, ORVANE_UI_DIR
 * and ORVANE_BRIDGE_JS, are macros that the build has to define.
 */
#include "shell/bridge/page_assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

namespace orvane::bridge {
namespace {

// Opened as binary so that no line ending is translated before the byte comparison. A file that
// can't be opened reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PageAssets, EveryPageFileIsCompiledInByteForByte) {
    const std::filesystem::path ui = ORVANE_UI_DIR;
    std::set<std::string> on_disk;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(ui)) {
        const std::string relative = entry.path().lexically_relative(ui).generic_string();
        // Leaves out directories and anything hidden at any depth: "/." catches a dot name further
        // down, the first character one at the top.
        if (entry.is_regular_file() && relative.find("/.") == std::string::npos &&
            relative.front() != '.') {
            on_disk.insert(relative);
        }
    }
    // Stops here if the walk missed the page, since two empty sets would compare equal below.
    ASSERT_TRUE(on_disk.contains("index.html"));
    const std::vector<std::string> listed = page_asset_paths();
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), on_disk);
    for (const std::string& path : on_disk) {
        SCOPED_TRACE(path);
        auto asset = find_page_asset(path);
        ASSERT_TRUE(asset);
        const std::string expected = read_file(ui / path);
        // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes instead of the whole
        // contents.
        EXPECT_TRUE(asset->bytes == expected)
            << "compiled in " << asset->bytes.size() << " bytes, on disk " << expected.size();
    }
}

// WebKit uses a served file only under the right type: a script must come as
// JavaScript (a module script of any other type is refused outright), a style
// sheet as CSS, and an image as its own type or <img> shows nothing. Checked
// for the files the page really serves.
TEST(PageAssets, EveryServedFileHasTheTypeTheWebViewNeeds) {
    const std::map<std::string, std::string> needed = {
        {".html", "text/html"},    {".css", "text/css"},  {".mjs", "text/javascript"},
        {".svg", "image/svg+xml"}, {".png", "image/png"}, {".woff2", "font/woff2"},
        {".txt", "text/plain"},  // the fonts' licence texts
    };
    for (const std::string& path : page_asset_paths()) {
        SCOPED_TRACE(path);
        const std::string extension = std::filesystem::path(path).extension().string();
        // Has to end the test, because `needed.at` below would throw for an unlisted extension.
        ASSERT_TRUE(needed.contains(extension))
            << "the page serves a " << extension << " file: add the type WebKit needs for it";
        auto asset = find_page_asset(path);
        ASSERT_TRUE(asset);
        EXPECT_EQ(asset->mime_type, needed.at(extension));
    }
}

TEST(PageAssets, RequestFormsOfTheWebViewFindTheFile) {
    const auto index = find_page_asset("index.html");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->mime_type, "text/html");
    // Leading slashes, a query and a fragment are ignored, and an empty path or a bare slash means
    // index.html.
    for (const char* path :
         {"/index.html", "//index.html", "index.html?x=1", "index.html#top", "", "/"}) {
        SCOPED_TRACE(path);
        auto found = find_page_asset(path);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->bytes, index->bytes);
    }
    EXPECT_TRUE(find_page_asset("/assets/logo.png"));
}

TEST(PageAssets, UnknownAndClimbingPathsFindNothing) {
    // Dot segments are not resolved, even where the result would be a real file, as with
    // "assets/../index.html". Case matters, and a directory is not an asset.
    for (const char* path : {"missing.html", "../ui/index.html", "assets/../index.html",
                             "./index.html", "INDEX.HTML", "assets", "assets/"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(find_page_asset(path));
    }
}

TEST(PageAssets, BridgeScriptIsTheShim) {
    EXPECT_EQ(bridge_script(), read_file(ORVANE_BRIDGE_JS));
}

}  // namespace
}  // namespace orvane::bridge
