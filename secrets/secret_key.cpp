/*
 * Checks the fields of a secret's key and converts a key to and from a single line of text.
 * key_text escapes each text field, so the separators it puts between them stay unambiguous, and
 * key_from_text splits at those separators before it unescapes the parts. Reading is strict: it
 * takes just the spelling that key_text writes, so one key has one text. The writer and the reader
 * share is_escaped, which keeps the two in step.
 */
#include "secrets/secret_key.hpp"

#include <charconv>

#include "common/utf8.hpp"

namespace orvane::secrets {

namespace {

// Takes an unsigned char because bytes from 0x80 up could be negative as plain char and would pass
// the `< 0x20` test; as it is, UTF-8 beyond ASCII goes through unescaped.
bool is_escaped(unsigned char c) {
    return c < 0x20 || c == 0x7f || c == '%' || c == ':' || c == '@' || c == '/';
}

void append_escaped(std::string& out, std::string_view field) {
    constexpr char hex[] = "0123456789ABCDEF";
    for (char ch : field) {
        auto c = static_cast<unsigned char>(ch);
        if (is_escaped(c)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0f];
        } else {
            out += ch;
        }
    }
}

// Lower-case digits give -1, so "%3a" is refused where "%3A" is read.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The field `key_text` wrote: every escaped character escaped, in upper-case
// hex, and nothing else escaped.
std::optional<std::string> unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c != '%') {
            if (is_escaped(c)) {
                return std::nullopt;
            }
            out += text[i];
            continue;
        }
        // Both hex digits must lie inside the text: "%4" ends too early, while "%40" just fits.
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        int high = hex_value(text[i + 1]);
        int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        auto decoded = static_cast<unsigned char>(high * 16 + low);
        // "%41" is refused, as 'A' is written plain; otherwise two texts could name the same key.
        if (!is_escaped(decoded)) {
            return std::nullopt;
        }
        out += static_cast<char>(decoded);
        i += 2;
    }
    return out;
}

}  // namespace

// Returns the first fault found, or nothing when the key can be used.
std::optional<std::string> key_fault(const SecretKey& key) {
    const std::pair<std::string_view, const std::string*> fields[] = {
        {"profile id", &key.profile_id},
        {"host", &key.host},
        {"user name", &key.username},
        {"protocol", &key.protocol},
    };
    for (const auto& [name, value] : fields) {
        if (value->size() > max_key_field_bytes) {
            return std::string(name) + " is longer than " + std::to_string(max_key_field_bytes) +
                   " bytes";
        }
        // The libsecret store passes fields on as C strings, which would be cut at a NUL.
        if (value->find('\0') != std::string::npos) {
            return std::string(name) + " holds a NUL character";
        }
        if (auto fault = utf8_fault(*value)) {
            return std::string(name) + ": " + *fault;
        }
    }
    return std::nullopt;
}

std::string key_text(const SecretKey& key) {
    std::string out;
    append_escaped(out, key.protocol);
    out += "://";
    append_escaped(out, key.username);
    out += '@';
    append_escaped(out, key.host);
    out += ':';
    out += std::to_string(key.port);
    out += '/';
    append_escaped(out, key.profile_id);
    return out;
}

std::optional<SecretKey> key_from_text(std::string_view text) {
    // Every separator is unique: the fields hold none of them unescaped.
    std::size_t scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = text.substr(scheme_end + 3);
    std::size_t at = rest.find('@');
    std::size_t colon = rest.find(':');
    std::size_t slash = rest.find('/');
    if (at == std::string_view::npos || colon == std::string_view::npos ||
        slash == std::string_view::npos || !(at < colon && colon < slash)) {
        return std::nullopt;
    }
    std::string_view port_text = rest.substr(colon + 1, slash - colon - 1);
    unsigned port = 0;
    auto [end, error] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // The range is checked before the cast to 16 bits, which would turn 65536 into 0. "022" is
    // refused since std::to_string writes no leading zero, but "0" alone passes.
    if (port_text.empty() || error != std::errc{} || end != port_text.data() + port_text.size() ||
        port > 65535 || (port_text.size() > 1 && port_text.front() == '0')) {
        return std::nullopt;
    }
    auto protocol = unescape(text.substr(0, scheme_end));
    auto username = unescape(rest.substr(0, at));
    auto host = unescape(rest.substr(at + 1, colon - at - 1));
    // A surplus separator ends up inside one of these parts, where unescape refuses it.
    auto profile_id = unescape(rest.substr(slash + 1));
    if (!protocol || !username || !host || !profile_id) {
        return std::nullopt;
    }
    return SecretKey{std::move(*profile_id), std::move(*host), static_cast<std::uint16_t>(port),
                     std::move(*username), std::move(*protocol)};
}

}  // namespace orvane::secrets
