/*
 * Serves the page files and the bridge script that are compiled into the program as zlib data. A
 * request address goes through page_path_of_url, which leaves a decoded path, and find_page_asset
 * then trims that path, looks it up in the generated table and inflates the match. Page files are
 * inflated again on each request, while the bridge script is inflated once and kept. A path that
 * is not in the table gives an empty result, but data that does not inflate to its recorded size
 * throws.
 */
#include "shell/bridge/page_assets.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>
#include <utility>

#include "common/hex_digit.hpp"
#include "shell/bridge/embedded_file.hpp"

namespace orvane::bridge {

namespace {

// uncompress takes the buffer's capacity in `size` and writes back the count it produced. Too
// small a recorded size fails with a zlib status, too large a one leaves `size` short, so both
// checks are needed.
std::string inflate_file(const EmbeddedFile& file) {
    std::string out(file.size, '\0');
    uLongf size = static_cast<uLongf>(file.size);
    const int status = uncompress(reinterpret_cast<Bytef*>(out.data()), &size, file.compressed,
                                  static_cast<uLong>(file.compressed_size));
    if (status != Z_OK || size != file.size) {
        // Only a broken build can get here: the table was written by orvane-embed.
        throw std::runtime_error("corrupt compiled-in file " + std::string(file.path));
    }
    return out;
}

// An entry whose data pointer is null counts as absent. The result points into the table behind
// the span, not into the span copy, so it stays usable after the return.
const EmbeddedFile* find_file(std::span<const EmbeddedFile> files, std::string_view path) {
    auto found = std::find_if(files.begin(), files.end(), [path](const EmbeddedFile& file) {
        return file.compressed != nullptr && file.path == path;
    });
    return found == files.end() ? nullptr : &*found;
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 127 would be where char is signed.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

std::string page_path_of_url(std::string_view url) {
    if (const std::size_t scheme_end = url.find("://"); scheme_end != std::string_view::npos) {
        url.remove_prefix(scheme_end + 3);
        const std::size_t path_start = url.find_first_of("/?#");
        url = path_start == std::string_view::npos ? std::string_view() : url.substr(path_start);
    }
    std::string path;
    for (std::size_t i = 0; i < url.size(); ++i) {
        // Both digits must lie inside the text, so a stray '%' as in "100%" is kept as it is.
        // "%20" gives 2 * 16 + 0 = 32, a space. Decoding is done once: "%2541" becomes "%41".
        if (url[i] == '%' && i + 2 < url.size() && hex_digit_value(url[i + 1]) >= 0 &&
            hex_digit_value(url[i + 2]) >= 0) {
            path +=
                static_cast<char>(hex_digit_value(url[i + 1]) * 16 + hex_digit_value(url[i + 2]));
            i += 2;
        } else {
            path += url[i];
        }
    }
    return path;
}

std::string_view mime_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> types{{
        {"html", "text/html"},
        {"htm", "text/html"},
        {"css", "text/css"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"json", "application/json"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"ico", "image/x-icon"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"txt", "text/plain"},
    }};
    // The dot is searched in the last path segment only, so "v1.2/readme" has no extension, and
    // the last dot counts: "app.min.js" is a script.
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return "application/octet-stream";
    }
    const std::string extension = lower(name.substr(dot + 1));
    for (const auto& [known, type] : types) {
        if (extension == known) {
            return type;
        }
    }
    return "application/octet-stream";
}

std::optional<PageAsset> find_page_asset(std::string_view path) {
    // npos is the largest size_t, so a marker that is absent loses the min, and with both absent
    // the whole path stays. For "a.css?x#y" the positions are 5 and 7, and the cut is at 5.
    path = path.substr(0, std::min(path.find('?'), path.find('#')));
    while (!path.empty() && path.front() == '/') {
        path.remove_prefix(1);
    }
    if (path.empty()) {
        path = "index.html";
    }
    // Only exact table entries match, so "../" or "a/../b" never reach a file.
    const EmbeddedFile* file = find_file(generated::page_files(), path);
    if (file == nullptr) {
        return std::nullopt;
    }
    return PageAsset{std::string(mime_type_for(path)), inflate_file(*file)};
}

std::vector<std::string> page_asset_paths() {
    std::vector<std::string> paths;
    // Skips the same null entries as find_file, so placeholders are not listed.
    for (const EmbeddedFile& file : generated::page_files()) {
        if (file.compressed != nullptr) {
            paths.emplace_back(file.path);
        }
    }
    return paths;
}

const std::string& bridge_script() {
    // Initialised on the first call, once even when threads race for it. If the initialiser
    // throws, the static stays unset and the next call tries again.
    static const std::string script = [] {
        const EmbeddedFile* file = find_file(generated::bridge_files(), "bridge.js");
        if (file == nullptr) {
            throw std::runtime_error("the bridge script is not compiled in");
        }
        return inflate_file(*file);
    }();
    return script;
}

}  // namespace orvane::bridge
