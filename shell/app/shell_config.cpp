#include "shell/app/shell_config.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace orvane::app {

namespace {

#ifdef ORVANE_DEV_SERVER
constexpr bool kPageFromDevServer = true;
#else
constexpr bool kPageFromDevServer = false;
#endif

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
    ShellConfig config{
        .product_name = "Orvane",
        .version = "1.2.6",
        .internal_name = "orvane",
        .author = "DRAVIK",
        .description = "Kelpra Suite Installer - Upload sicuro via FTP/FTPS/SFTP",
        .bundle_identifier = "com.dravik.orvane",
        .window =
            {
                .label = "main",
                .title = "Orvane - Kelpra Suite Installer",
                .width = 600,
                .height = 770,
                .min_width = 600,
                .min_height = 600,
                .max_width = 600,
                .centred = true,
                .resizable = true,
                .zoom_hotkeys = false,
                .overlay_title_bar = true,
                .buttons_x = 13,
                .buttons_y = 15,
            },
        .page_scheme = "orvane",
        .page_url = kPageFromDevServer ? "http://127.0.0.1:1420/" : "orvane://localhost/index.html",
        .help_url = "https://www.dravik.com/orvane/help",
    };
    for (const std::string* url : {&config.page_url, &config.help_url}) {
        if (!is_absolute_url(*url)) {
            return std::unexpected(fmt::format("invalid built-in address `{}`", *url));
        }
    }
    if (config.help_url.rfind("https://", 0) != 0) {
        return std::unexpected(
            fmt::format("the help page `{}` is not a secure address", config.help_url));
    }
    return config;
}

}  // namespace orvane::app
