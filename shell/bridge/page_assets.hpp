#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::bridge {

// One page file as the web view receives it.
struct PageAsset {
    std::string mime_type;  // "text/html", "image/svg+xml", ...
    std::string bytes;      // decompressed content
};

// The compiled-in page file at `path` ("index.html", "assets/logo.png"); a
// leading '/' and a query or fragment are ignored. Empty for unknown paths
// and for paths that climb out of the page folder.
std::optional<PageAsset> find_page_asset(std::string_view path);

// The page path of an address of the app's scheme, percent-decoded:
// "orvane://localhost/a%20b.css?x" gives "/a b.css?x" (find_page_asset drops the query).
std::string page_path_of_url(std::string_view url);

// Relative paths of all compiled-in page files.
std::vector<std::string> page_asset_paths();

// The MIME type served for a file name, by its extension (case-insensitive);
// "application/octet-stream" when unknown.
std::string_view mime_type_for(std::string_view path);

// The bridge script, injected into the page before its own scripts.
const std::string& bridge_script();

}  // namespace orvane::bridge
