/*
 * Reads a destination URL into its protocol, user, host, port and folder, and writes such a server
 * back as a label. Parsing cuts the raw text at its separators first and decodes the %XX escapes
 * last, so an escaped separator stays part of a name. The first fault ends the parse and returns a
 * message for the user in place of a server.
 */
#include "tools/cli/destination.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include "common/hex_digit.hpp"
#include "common/utf8.hpp"

namespace orvane::cli {

namespace {

// `part` of the URL (its `what`: "user", "host", "path") with its %XX escapes decoded.
std::expected<std::string, std::string> percent_decoded(std::string_view part,
                                                        std::string_view what) {
    std::string out;
    out.reserve(part.size());
    for (std::size_t i = 0; i < part.size(); ++i) {
        if (part[i] != '%') {
            out += part[i];
            continue;
        }
        // The bounds are tested before each read, so an escape cut off by the end gives -1 and is
        // refused. In "a%20b" the digits give 2 * 16 + 0 = 32, a space, and the index then skips
        // both digits.
        const int high = i + 1 < part.size() ? hex_digit_value(part[i + 1]) : -1;
        const int low = i + 2 < part.size() ? hex_digit_value(part[i + 2]) : -1;
        if (high < 0 || low < 0) {
            return std::unexpected(
                fmt::format("the URL's {} has a bad %-escape at `{}`: write "
                            "% as %25",
                            what, part.substr(i, 3)));
        }
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // Checked after decoding, so "%0A" is caught as well as a raw line break. The explicit length
    // 3 is needed because the set begins with a NUL.
    if (out.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos) {
        return std::unexpected(fmt::format(
            "the URL's {} holds a NUL or a line break, which no server name takes", what));
    }
    // Only the decoded whole can be judged, since one character may take several escapes, as
    // "%C3%A9" does.
    if (utf8_fault(out)) {
        return std::unexpected(fmt::format("the URL's {} is not UTF-8 text once decoded", what));
    }
    return out;
}

std::optional<transfer::Protocol> scheme_protocol(std::string_view scheme) {
    std::string lower(scheme);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return transfer::parse_protocol(lower);
}

}  // namespace

std::uint16_t default_port(transfer::Protocol protocol) {
    return protocol == transfer::Protocol::sftp ? 22 : 21;
}

std::expected<Server, std::string> parse_destination_url(std::string_view url) {
    const auto refuse = [](std::string text) { return std::unexpected(std::move(text)); };
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) {
        return refuse(
            fmt::format("`{}` is not a URL: write sftp://USER@HOST/PATH, "
                        "ftp://... or ftps://...",
                        url));
    }
    const auto protocol = scheme_protocol(url.substr(0, scheme_end));
    if (!protocol) {
        return refuse(fmt::format("the URL's scheme `{}` is none of sftp, ftp and ftps",
                                  url.substr(0, scheme_end)));
    }
    std::string_view rest = url.substr(scheme_end + 3);
    // This looks at the raw text, so "%3F" and "%23" pass and become ? and # when decoded.
    if (rest.find_first_of("?#") != std::string_view::npos) {
        return refuse(
            "the URL has a query or a fragment (? or #): write them in a folder name "
            "as %3F and %23");
    }
    const std::size_t path_start = rest.find('/');
    const std::string_view authority = rest.substr(0, path_start);
    // The path keeps its leading slash. Without any slash the authority takes the whole rest and
    // the path is empty, which is refused further down.
    const std::string_view path =
        path_start == std::string_view::npos ? std::string_view{} : rest.substr(path_start);

    // The last @ separates user and host, so "a@b@host" gives the user "a@b".
    const std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos || at == 0) {
        return refuse("the URL names no user: write it as USER@HOST");
    }
    const std::string_view userinfo = authority.substr(0, at);
    // Only a raw colon is refused; a user name that contains one can write it as "%3A".
    if (userinfo.find(':') != std::string_view::npos) {
        return refuse(
            "the URL holds a password, which would show in the process list: give "
            "it in ORVANE_PASSWORD or with --password-file");
    }
    std::string_view host_port = authority.substr(at + 1);
    std::string_view host;
    std::string_view port_text;
    // Brackets keep the colons of an IPv6 address apart from the port's: "[::1]:2222" gives the
    // host "::1" and the port text "2222".
    if (host_port.starts_with('[')) {
        const std::size_t close = host_port.find(']');
        if (close == std::string_view::npos) {
            return refuse("the URL's IPv6 address has no closing ]");
        }
        host = host_port.substr(1, close - 1);
        const std::string_view after = host_port.substr(close + 1);
        if (!after.empty() && !after.starts_with(':')) {
            return refuse("the URL has something after its IPv6 address other than :PORT");
        }
        port_text = after.empty() ? after : after.substr(1);
        if (!after.empty() && port_text.empty()) {
            return refuse("the URL's port is empty after the colon");
        }
    } else {
        // Cutting at the first colon leaves any further one in the port text, where the number
        // check refuses it.
        const std::size_t colon = host_port.find(':');
        host = host_port.substr(0, colon);
        if (colon != std::string_view::npos) {
            port_text = host_port.substr(colon + 1);
            if (port_text.empty()) {
                return refuse("the URL's port is empty after the colon");
            }
        }
    }
    if (host.empty()) {
        return refuse("the URL names no host");
    }
    Server server;
    server.protocol = *protocol;
    server.port = default_port(*protocol);
    if (!port_text.empty()) {
        unsigned value = 0;
        const auto [end, error] =
            std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
        // `from_chars` stops at the first character that is no digit without reporting an error,
        // so the end must be compared too: "22x" parses as 22 but is refused. 70000 fits the
        // variable and fails the range test, and a number too large for it sets `error`.
        if (error != std::errc{} || end != port_text.data() + port_text.size() || value == 0 ||
            value > 65535) {
            return refuse(
                fmt::format("the URL's port `{}` is not a number from 1 to 65535", port_text));
        }
        server.port = static_cast<std::uint16_t>(value);
    }
    if (path.empty()) {
        return refuse(
            "the URL names no folder: end it with /PATH (a lone / for the folder the "
            "login starts in)");
    }
    // Decoding starts only now that the parts are separated: a "%40" in the user or a "%2F" in the
    // path can no longer be taken for a separator.
    auto user = percent_decoded(userinfo, "user");
    if (!user) {
        return std::unexpected(std::move(user.error()));
    }
    auto decoded_host = percent_decoded(host, "host");
    if (!decoded_host) {
        return std::unexpected(std::move(decoded_host.error()));
    }
    auto decoded_path = percent_decoded(path, "path");
    if (!decoded_path) {
        return std::unexpected(std::move(decoded_path.error()));
    }
    server.user = std::move(*user);
    server.host = std::move(*decoded_host);
    server.remote_path = std::move(*decoded_path);
    return server;
}

std::string server_label(const Server& server) {
    const bool ipv6 = server.host.find(':') != std::string::npos;
    return fmt::format("{}://{}@{}{}{}:{}{}", transfer::protocol_key(server.protocol), server.user,
                       ipv6 ? "[" : "", server.host, ipv6 ? "]" : "", server.port,
                       server.remote_path);
}

}  // namespace orvane::cli
