#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace orvane::app {

struct WindowConfig {
    std::string label;
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    int max_width = 0;  // no maximum height
    bool centred = false;
    bool resizable = false;  // within the limits above; the keyboard never zooms the page
    // Title bar drawn transparent over the page, title text hidden, window
    // buttons at these logical offsets (where the platform allows it).
    bool overlay_title_bar = false;
    int buttons_x = 0;
    int buttons_y = 0;
    // What the window and the web view show until the page has painted: the
    // page's own background (0xRRGGBB), never the toolkit's grey.
    std::uint32_t background_rgb = 0xF8FAFC;
};

struct ShellConfig {
    std::string product_name;
    std::string version;
    std::string internal_name;
    std::string author;  // the vendor name
    WindowConfig window;
    std::string page_scheme;  // the app's own scheme serving the compiled-in page
    std::string page_url;     // the first page of the window
    std::string help_url;     // opened by Help > "Orvane help"
};

// The static configuration of the shell. Fails only when a built-in value is
// malformed (an address that does not parse).
std::expected<ShellConfig, std::string> create_shell_config();

// True for "<scheme>://<host>[:port][/path]" with a lower-case scheme and a host.
bool is_absolute_url(const std::string& url);

// "orvane://localhost" for "orvane://localhost/index.html".
std::string origin_of(std::string_view url);

// Whether a navigation to `url` keeps the window on the page's origin.
bool stays_on_page(std::string_view url, std::string_view page_origin);

}  // namespace orvane::app
