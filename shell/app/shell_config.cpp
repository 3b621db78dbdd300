/*
 * Supplies the shell's fixed settings and the URL tests that go with them. create_shell_config()
 * first checks the compiled-in page and help addresses and returns an error text if either is
 * unusable, otherwise a filled configuration. origin_of() and stays_on_page() work as a pair: the
 * first cuts a URL down to scheme, host and port, the second compares a navigation target with
 * such an origin.
 */
#include "shell/app/shell_config.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace orvane::app {

namespace {

#ifdef ORVANE_DEV_SERVER
constexpr std::string_view kPageUrl = "http://127.0.0.1:1420/";
#else
constexpr std::string_view kPageUrl = "orvane://localhost/index.html";
#endif
constexpr std::string_view kHelpUrl = "https://www.dravik.com/orvane/help";

}  // namespace

bool is_absolute_url(const std::string& url) {
    const std::size_t separator = url.find("://");
    if (separator == std::string::npos || separator == 0) {
        return false;
    }
    const std::string_view scheme(url.data(), separator);
    const bool scheme_ok =
        std::islower(static_cast<unsigned char>(scheme.front())) != 0 &&
        std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
            return std::islower(c) != 0 || std::isdigit(c) != 0 || c == '+' || c == '-' || c == '.';
        });
    const std::string_view rest = std::string_view(url).substr(separator + 3);
    const std::string_view host = rest.substr(0, rest.find_first_of(":/?#"));
    const bool host_ok =
        !host.empty() && std::none_of(host.begin(), host.end(), [](unsigned char c) {
            return std::isspace(c) != 0 || c == '@' || c < 0x20;
        });
    return scheme_ok && host_ok;
}

std::string origin_of(std::string_view url) {
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) {
        return std::string(url);
    }
    // The search starts behind "://" so that its slashes are not taken for the path; with no path,
    // substr() keeps the whole URL.
    const std::size_t path_start = url.find_first_of("/?#", scheme_end + 3);
    return std::string(url.substr(0, path_start));
}

bool stays_on_page(std::string_view url, std::string_view page_origin) {
    if (url == "about:blank") {
        return true;
    }
    if (!url.starts_with(page_origin)) {
        return false;
    }
    const std::string_view rest = url.substr(page_origin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::expected<ShellConfig, std::string> create_shell_config() {
    // The addresses are checked before anything is built, so a failure leaves
    // nothing half made.
    for (const std::string_view url : {kPageUrl, kHelpUrl}) {
        if (!is_absolute_url(std::string(url))) {
            return std::unexpected(fmt::format("invalid built-in address `{}`", url));
        }
    }
    if (!kHelpUrl.starts_with("https://")) {
        return std::unexpected(fmt::format("the help page `{}` is not a secure address", kHelpUrl));
    }
    // Filled in member by member: g++ 12 at -O3 takes a braced initialiser of
    // this many strings for one that may leave a string uninitialised.
    ShellConfig config;
    config.product_name = "Orvane";
    config.version = ORVANE_VERSION;
    config.internal_name = "orvane";
    config.author = "DRAVIK";
    WindowConfig& window = config.window;
    window.label = "main";
    window.title = "Orvane - Kelpra Suite Installer";
    window.width = 600;
    window.height = 770;
    window.min_width = 600;
    window.min_height = 600;
    // Equal to the minimum, so the width is fixed and only the height can change.
    window.max_width = 600;
    window.centred = true;
    window.resizable = true;
    window.overlay_title_bar = true;
    window.buttons_x = 13;
    window.buttons_y = 15;
    window.background_rgb = 0xF8FAFC;  // the page's own background, until it paints
    config.page_scheme = "orvane";
    config.page_url = kPageUrl;
    config.help_url = kHelpUrl;
    return config;
}

}  // namespace orvane::app
