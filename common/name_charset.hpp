#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// The character set in which file names travel to an FTP server (the
// optional config key "charset"). Names inside the program are UTF-8.
// automatic: UTF-8, switched on at the server where it offers the switch;
// utf8: UTF-8, switched on whatever the server offers; latin1: ISO-8859-1,
// for servers that read every name as Latin-1.
enum class NameCharset { automatic, utf8, latin1 };

// "auto", "utf-8", "latin-1"; nothing for any other text.
std::optional<NameCharset> parse_name_charset(std::string_view key);
std::string_view name_charset_key(NameCharset charset);

// The bytes that carry the UTF-8 `name` in `charset`: the name itself for
// UTF-8, one byte per character for Latin-1. Nothing when Latin-1 cannot
// carry it: a character beyond U+00FF, or bytes that are not UTF-8 at all.
std::optional<std::string> encode_name(NameCharset charset, std::string_view name);

// A name the server sent in `charset`, as UTF-8: Latin-1 bytes become their
// characters; UTF-8 is kept as it came.
std::string decode_name(NameCharset charset, std::string_view bytes);

// Whether every byte is ASCII: the same in every charset.
bool is_ascii(std::string_view bytes);

}  // namespace orvane
