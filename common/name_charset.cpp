/*
 * Translates between charset values and their config keys, and between UTF-8 names and the bytes
 * sent to a server. One table serves both key lookups. Only latin1 changes any bytes; automatic
 * and utf8 pass names through unchecked in both directions.
 */
#include "common/name_charset.hpp"

#include "common/utf8.hpp"

namespace orvane {

namespace {

struct CharsetKey {
    NameCharset charset;
    std::string_view key;
};
constexpr CharsetKey kKeys[] = {
    {NameCharset::automatic, "auto"},
    {NameCharset::utf8, "utf-8"},
    {NameCharset::latin1, "latin-1"},
};

}  // namespace

// The match is exact and case-sensitive, so "UTF-8" gives nothing.
std::optional<NameCharset> parse_name_charset(std::string_view key) {
    for (const CharsetKey& known : kKeys) {
        if (known.key == key) {
            return known.charset;
        }
    }
    return std::nullopt;
}

std::string_view name_charset_key(NameCharset charset) {
    for (const CharsetKey& known : kKeys) {
        if (known.charset == charset) {
            return known.key;
        }
    }
    return "";
}

std::optional<std::string> encode_name(NameCharset charset, std::string_view name) {
    if (charset != NameCharset::latin1) {
        return std::string(name);
    }
    std::string bytes;
    bytes.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const auto lead = static_cast<unsigned char>(name[i]);
        const std::size_t length = utf8_sequence_length(name, i);
        // Only lengths 1 and 2 get past this chain, so the index moves on at every turn.
        if (length == 1) {
            bytes += name[i];
        } else if (length == 2 && lead <= 0xC3) {
            // U+0080..U+00FF: lead C2 or C3, the low six bits in the second byte.
            const auto next = static_cast<unsigned char>(name[i + 1]);
            // For "é", C3 A9: C3 leaves 3, shifted to C0, and A9 adds 29, giving the single byte
            // E9.
            bytes += static_cast<char>(((lead & 0x1F) << 6) | (next & 0x3F));
        } else {
            return std::nullopt;
        }
        i += length;
    }
    return bytes;
}

std::string decode_name(NameCharset charset, std::string_view bytes) {
    if (charset != NameCharset::latin1) {
        return std::string(bytes);
    }
    std::string name;
    // Two bytes per character is the most a Latin-1 byte can need.
    name.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            name += c;
        } else {
            // The reverse of encode_name: E9 has top bits 3, giving C3, and low six bits 29,
            // giving A9.
            name += static_cast<char>(0xC0 | (byte >> 6));
            name += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return name;
}

bool is_ascii(std::string_view bytes) {
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

}  // namespace orvane
