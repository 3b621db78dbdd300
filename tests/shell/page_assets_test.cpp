#include "shell/bridge/page_assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace orvane::bridge {
namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PageAssets, EveryPageFileIsCompiledInByteForByte) {
    const std::filesystem::path ui = ORVANE_UI_DIR;
    std::set<std::string> on_disk;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(ui)) {
        const std::string relative = entry.path().lexically_relative(ui).generic_string();
        if (entry.is_regular_file() && relative.find("/.") == std::string::npos &&
            relative.front() != '.') {
            on_disk.insert(relative);
        }
    }
    ASSERT_TRUE(on_disk.contains("index.html"));
    const std::vector<std::string> listed = page_asset_paths();
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), on_disk);
    for (const std::string& path : on_disk) {
        SCOPED_TRACE(path);
        auto asset = find_page_asset(path);
        ASSERT_TRUE(asset);
        const std::string expected = read_file(ui / path);
        EXPECT_TRUE(asset->bytes == expected)
            << "compiled in " << asset->bytes.size() << " bytes, on disk " << expected.size();
        EXPECT_EQ(asset->mime_type, mime_type_for(path));
    }
}

TEST(PageAssets, RequestFormsOfTheWebViewFindTheFile) {
    const auto index = find_page_asset("index.html");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->mime_type, "text/html");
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
    for (const char* path : {"missing.html", "../ui/index.html", "assets/../index.html",
                             "./index.html", "INDEX.HTML", "assets", "assets/"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(find_page_asset(path));
    }
}

TEST(PageAssets, MimeTypesByExtension) {
    struct Case {
        const char* path;
        const char* type;
    };
    const Case cases[] = {
        {"index.html", "text/html"},
        {"style.css", "text/css"},
        {"lang.js", "text/javascript"},
        {"data.json", "application/json"},
        {"assets/gear.svg", "image/svg+xml"},
        {"assets/icons/32x32.png", "image/png"},
        {"assets/LOGO.PNG", "image/png"},
        {"fonts/a.woff2", "font/woff2"},
        {"fonts/a.woff", "font/woff"},
        {"photo.jpeg", "image/jpeg"},
        {"README", "application/octet-stream"},
        {"archive.tar.gz", "application/octet-stream"},
        {"dir.d/file", "application/octet-stream"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mime_type_for(c.path), c.type) << c.path;
    }
}

TEST(PageAssets, BridgeScriptIsTheShim) {
    EXPECT_EQ(bridge_script(), read_file(ORVANE_BRIDGE_JS));
}

}  // namespace
}  // namespace orvane::bridge
