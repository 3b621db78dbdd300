#include "profiles/json_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "common/json_text.hpp"
#include "common/utf8.hpp"

namespace orvane::profiles {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Expects a code point that is no surrogate and at most 10FFFF; neither is checked here. The lead
// byte takes the top bits and each later byte six more: 20AC becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// Meant for tokens from read_number_token, where the absence of a point and an exponent leaves
// just digits with an optional minus.
bool is_integer_token(std::string_view token) {
    return token.find_first_of(".eE") == std::string_view::npos;
}

// How a number token is named in fault texts: "integer `5`", "floating point `1.5`".
std::string describe_number(std::string_view token) {
    if (is_integer_token(token)) {
        std::int64_t signed_value = 0;
        std::uint64_t unsigned_value = 0;
        const char* end = token.data() + token.size();
        // The sign picks the type, because from_chars accepts a minus for signed types only.
        // Together they cover -2^63 to 2^64 - 1; a token outside that range falls through to
        // floating point.
        if (token.front() == '-') {
            if (std::from_chars(token.data(), end, signed_value).ec == std::errc()) {
                return fmt::format("integer `{}`", signed_value);
            }
        } else if (std::from_chars(token.data(), end, unsigned_value).ec == std::errc()) {
            return fmt::format("integer `{}`", unsigned_value);
        }
    }
    // Fractions, exponents and integers beyond 64 bits read as floating point.
    double value = std::strtod(std::string(token).c_str(), nullptr);
    std::string text = fmt::format("{}", value);
    // Keeps a whole value recognisable as floating point by adding ".0". The letters i and n
    // exempt inf and nan: 1e999 overflows to inf and stays "inf".
    if (text.find_first_of(".eEin") == std::string::npos) {
        text += ".0";
    }
    return fmt::format("floating point `{}`", text);
}

}  // namespace

Failure JsonReader::located(std::string_view fault, std::size_t consumed) const {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < consumed && i < text_.size(); ++i) {
        if (text_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    std::size_t column = consumed >= line_start ? consumed - line_start : 0;
    return Failure{Failure::Kind::local_read,
                   fmt::format("{} at line {} column {}", fault, line, column)};
}

Failure JsonReader::fault_at_next(std::string_view fault) const {
    return located(fault, at_end() ? pos_ : pos_ + 1);
}

void JsonReader::skip_white_space() {
    while (!at_end()) {
        char c = peek();
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            return;
        }
        ++pos_;
    }
}

JsonReader::Result<void> JsonReader::enter() {
    // Tested before the increment, so depth_ as an index into levels_ does not pass max_depth. The
    // same limit bounds the recursion of skip_nested.
    if (depth_ >= max_depth) {
        return std::unexpected(fault_here("recursion limit exceeded"));
    }
    ++depth_;
    // An earlier sibling at this depth left its flag set. Without the reset, the second inner
    // array of [[1],[2]] would demand a comma before its first element.
    levels_[depth_] = Level{};
    return {};
}

JsonReader::Result<void> JsonReader::begin_array(std::string_view what) {
    skip_white_space();
    if (at_end()) {
        return std::unexpected(located("EOF while parsing a value", pos_));
    }
    if (peek() != '[') {
        return std::unexpected(invalid_type(what));
    }
    ++pos_;
    return enter();
}

// True means that an element follows, and the caller must read exactly one value before calling
// again. False means that the closing bracket was consumed and the level left.
JsonReader::Result<bool> JsonReader::next_element() {
    skip_white_space();
    if (at_end()) {
        return std::unexpected(located("EOF while parsing a list", pos_));
    }
    Level& level = levels_[depth_];
    if (peek() == ']') {
        ++pos_;
        --depth_;
        return false;
    }
    // No comma is due before the first element. For [,1] this returns true, and the comma is
    // refused when the value is read.
    if (!level.started) {
        level.started = true;
        return true;
    }
    if (peek() != ',') {
        return std::unexpected(fault_at_next("expected `,` or `]`"));
    }
    ++pos_;
    skip_white_space();
    if (at_end()) {
        return std::unexpected(located("EOF while parsing a value", pos_));
    }
    // Without this test [1,] would return true and fail later with a less exact message.
    if (peek() == ']') {
        return std::unexpected(fault_at_next("trailing comma"));
    }
    return true;
}

JsonReader::Result<void> JsonReader::begin_object(std::string_view what) {
    skip_white_space();
    if (at_end()) {
        return std::unexpected(located("EOF while parsing a value", pos_));
    }
    if (peek() != '{') {
        return std::unexpected(invalid_type(what));
    }
    ++pos_;
    return enter();
}

// Hands each key to the callback with the colon still unread. The callback returns true once it
// has consumed colon and value, or false with the position untouched, since skip_value then starts
// at the colon.
JsonReader::Result<void> JsonReader::read_members(const MemberReader& read_member) {
    std::vector<std::string> known;
    for (;;) {
        auto key = next_key();
        if (!key) {
            return std::unexpected(key.error());
        }
        // Success without a key means that the closing brace was consumed; the test above was for
        // a fault.
        if (!*key) {
            return {};
        }
        // Holds just the keys the callback accepted, so an ignored key may repeat without a fault.
        if (std::ranges::find(known, **key) != known.end()) {
            return std::unexpected(fault_here(fmt::format("duplicate field `{}`", **key)));
        }
        auto read = read_member(**key);
        if (!read) {
            return std::unexpected(read.error());
        }
        if (*read) {
            known.push_back(std::move(**key));
        } else if (auto skipped = skip_value(); !skipped) {
            return std::unexpected(skipped.error());
        }
    }
}

// Gives a key with the position just past its closing quotation mark, or nullopt once the closing
// brace is consumed and the level left.
JsonReader::Result<std::optional<std::string>> JsonReader::next_key() {
    skip_white_space();
    if (at_end()) {
        return std::unexpected(located("EOF while parsing an object", pos_));
    }
    Level& level = levels_[depth_];
    if (peek() == '}') {
        ++pos_;
        --depth_;
        return std::nullopt;
    }
    if (level.started) {
        if (peek() != ',') {
            return std::unexpected(fault_at_next("expected `,` or `}`"));
        }
        ++pos_;
        skip_white_space();
        if (at_end()) {
            return std::unexpected(located("EOF while parsing a value", pos_));
        }
        if (peek() == '}') {
            return std::unexpected(fault_at_next("trailing comma"));
        }
    }
    level.started = true;
    if (peek() != '"') {
        return std::unexpected(fault_at_next("key must be a string"));
    }
    auto key = read_string();
    if (!key) {
        return std::unexpected(key.error());
    }
    return std::optional<std::string>(std::move(*key));
}

JsonReader::Result<void> JsonReader::expect_colon() {
    skip_white_space();
    if (at_end()) {
        return std::unexpected(located("EOF while parsing an object", pos_));
    }
    if (peek() != ':') {
        return std::unexpected(fault_at_next("expected `:`"));
    }
    ++pos_;
    return {};
}

JsonReader::Result<std::string> JsonReader::string_value() {
    if (auto colon = expect_colon(); !colon) {
        return std::unexpected(colon.error());
    }
    skip_white_space();
    if (at_end()) {
        return std::unexpected(located("EOF while parsing a value", pos_));
    }
    if (peek() == '"') {
        return read_string();
    }
    return std::unexpected(invalid_type("a string"));
}

JsonReader::Result<std::uint64_t> JsonReader::unsigned_value(std::uint64_t max,
                                                             std::string_view type_name) {
    if (auto colon = expect_colon(); !colon) {
        return std::unexpected(colon.error());
    }
    skip_white_space();
    if (at_end()) {
        return std::unexpected(located("EOF while parsing a value", pos_));
    }
    if (peek() == '-' || is_digit(peek())) {
        auto token = read_number_token();
        if (!token) {
            return std::unexpected(token.error());
        }
        std::uint64_t value = 0;
        const char* end = token->data() + token->size();
        if (is_integer_token(*token) && token->front() != '-' &&
            std::from_chars(token->data(), end, value).ec == std::errc()) {
            if (value <= max) {
                return value;
            }
            return std::unexpected(fault_here(
                fmt::format("invalid value: integer `{}`, expected {}", value, type_name)));
        }
        std::string found = describe_number(*token);
        std::string_view kind = found.starts_with("integer") ? "invalid value" : "invalid type";
        return std::unexpected(
            fault_here(fmt::format("{}: {}, expected {}", kind, found, type_name)));
    }
    return std::unexpected(invalid_type(type_name));
}

JsonReader::Result<void> JsonReader::skip_value() {
    if (auto colon = expect_colon(); !colon) {
        return colon;
    }
    return skip_nested();
}

// Gives objects the same true or false step as next_element, so skip_nested can run one loop for
// both. The key is dropped and the colon consumed, which leaves the position before the value.
JsonReader::Result<bool> JsonReader::next_member() {
    auto key = next_key();
    if (!key) {
        return std::unexpected(key.error());
    }
    if (!*key) {
        return false;
    }
    if (auto colon = expect_colon(); !colon) {
        return std::unexpected(colon.error());
    }
    return true;
}

// Expects the colon, if there was one, to be consumed. A skipped value is still parsed in full, so
// bad syntax inside an ignored field is a fault; repeated keys in it are not.
JsonReader::Result<void> JsonReader::skip_nested() {
    skip_white_space();
    if (at_end()) {
        return std::unexpected(located("EOF while parsing a value", pos_));
    }
    if (peek() == '[' || peek() == '{') {
        // Remembered before the position moves on, because the loop needs the bracket's kind at
        // each step.
        const bool object = peek() == '{';
        ++pos_;
        if (auto entered = enter(); !entered) {
            return entered;
        }
        for (;;) {
            auto more = object ? next_member() : next_element();
            if (!more) {
                return std::unexpected(more.error());
            }
            if (!*more) {
                // The step that returned false has already consumed the closing bracket and
                // lowered the depth.
                return {};
            }
            if (auto skipped = skip_nested(); !skipped) {
                return skipped;
            }
        }
    }
    // Called for its effect of consuming and checking the scalar; the description is dropped.
    auto scalar = describe_scalar();
    if (!scalar) {
        return std::unexpected(scalar.error());
    }
    return {};
}

// Call after the outermost value: without it, the x in "{} x" would go unnoticed.
JsonReader::Result<void> JsonReader::finish() {
    skip_white_space();
    if (!at_end()) {
        return std::unexpected(fault_at_next("trailing characters"));
    }
    return {};
}

// The fault for a value of the wrong kind, or the syntax fault met while
// reading that value.
Failure JsonReader::invalid_type(std::string_view what) {
    char c = peek();
    if (c == '[') {
        return fault_at_next(fmt::format("invalid type: sequence, expected {}", what));
    }
    if (c == '{') {
        return fault_at_next(fmt::format("invalid type: map, expected {}", what));
    }
    auto found = describe_scalar();
    if (!found) {
        return std::move(found.error());
    }
    return fault_here(fmt::format("invalid type: {}, expected {}", *found, what));
}

// Consumes one scalar and returns the words that name it in fault texts. A byte that can start no
// scalar is refused here, which also catches a stray comma or closing bracket where a value is
// due.
JsonReader::Result<std::string> JsonReader::describe_scalar() {
    char c = peek();
    if (c == '"') {
        auto text = read_string();
        if (!text) {
            return std::unexpected(text.error());
        }
        return "string " + json_string(*text);
    }
    if (c == 't' || c == 'f' || c == 'n') {
        // The first letter alone picks the word, and read_literal checks the rest, so "nul]" fails
        // at the bracket.
        std::string_view literal = c == 't' ? "true" : c == 'f' ? "false" : "null";
        if (auto read = read_literal(literal); !read) {
            return std::unexpected(read.error());
        }
        return c == 'n' ? std::string("null") : fmt::format("boolean `{}`", literal);
    }
    if (c == '-' || is_digit(c)) {
        auto token = read_number_token();
        if (!token) {
            return std::unexpected(token.error());
        }
        return describe_number(*token);
    }
    return std::unexpected(fault_at_next("expected value"));
}

// Stops after the last expected letter. In "truex" the x is left for the next step, which wants a
// comma, a closing bracket or the end.
JsonReader::Result<void> JsonReader::read_literal(std::string_view literal) {
    for (char expected : literal) {
        if (at_end()) {
            return std::unexpected(located("EOF while parsing a value", pos_));
        }
        if (peek() != expected) {
            return std::unexpected(fault_at_next("expected ident"));
        }
        ++pos_;
    }
    return {};
}

// Matches the JSON number grammar and returns a view into the text without converting it. The
// position ends on the first byte that is not part of the number.
JsonReader::Result<std::string_view> JsonReader::read_number_token() {
    std::size_t start = pos_;
    // Demands at least one digit, so a lone minus, "1." and "1e" are refused.
    auto digits = [&]() -> Result<void> {
        if (at_end()) {
            return std::unexpected(located("EOF while parsing a value", pos_));
        }
        if (!is_digit(peek())) {
            return std::unexpected(fault_at_next("invalid number"));
        }
        while (!at_end() && is_digit(peek())) {
            ++pos_;
        }
        return {};
    };
    if (peek() == '-') {
        ++pos_;
    }
    // A leading zero must be the entire whole part: 0.5 passes, while 05 fails at the 5.
    if (!at_end() && peek() == '0') {
        ++pos_;
        if (!at_end() && is_digit(peek())) {
            return std::unexpected(fault_at_next("invalid number"));
        }
    } else if (auto whole = digits(); !whole) {
        return std::unexpected(whole.error());
    }
    if (!at_end() && peek() == '.') {
        ++pos_;
        if (auto fraction = digits(); !fraction) {
            return std::unexpected(fraction.error());
        }
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
        ++pos_;
        if (!at_end() && (peek() == '+' || peek() == '-')) {
            ++pos_;
        }
        if (auto exponent = digits(); !exponent) {
            return std::unexpected(exponent.error());
        }
    }
    return text_.substr(start, pos_ - start);
}

// Starts at the first digit, just past the u, and takes exactly four in either case: 00e9 gives 14
// * 16 + 9 = 233. Surrogates are left for the caller to judge.
JsonReader::Result<std::uint32_t> JsonReader::read_hex4() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        if (at_end()) {
            return std::unexpected(located("EOF while parsing a string", pos_));
        }
        int digit = hex_value(peek());
        if (digit < 0) {
            return std::unexpected(fault_at_next("invalid escape"));
        }
        value = value * 16 + static_cast<std::uint32_t>(digit);
        ++pos_;
    }
    return value;
}

// Expects the position on the opening quotation mark and leaves it just past the closing one. The
// result is the decoded text in valid UTF-8, as raw bytes are checked and unpaired surrogates
// refused.
JsonReader::Result<std::string> JsonReader::read_string() {
    ++pos_;  // the opening quotation mark
    std::string out;
    for (;;) {
        // Copy the plain run up to the next byte that needs attention.
        std::size_t run = pos_;
        while (run < text_.size()) {
            auto byte = static_cast<unsigned char>(text_[run]);
            if (byte == '"' || byte == '\\' || byte < 0x20 || byte >= 0x80) {
                break;
            }
            ++run;
        }
        out.append(text_.substr(pos_, run - pos_));
        pos_ = run;
        if (at_end()) {
            return std::unexpected(located("EOF while parsing a string", pos_));
        }
        auto byte = static_cast<unsigned char>(peek());
        if (byte == '"') {
            ++pos_;
            return out;
        }
        if (byte < 0x20) {
            return std::unexpected(
                fault_at_next("control character (\\u0000-\\u001F) found while parsing a string"));
        }
        if (byte >= 0x80) {
            // Taken as a whole sequence, so the next run starts on a character boundary.
            std::size_t length = utf8_sequence_length(text_, pos_);
            if (length == 0) {
                return std::unexpected(fault_at_next("invalid UTF-8 in string"));
            }
            out.append(text_.substr(pos_, length));
            pos_ += length;
            continue;
        }
        // A backslash escape.
        ++pos_;
        if (at_end()) {
            return std::unexpected(located("EOF while parsing a string", pos_));
        }
        char escape = peek();
        // Steps past the escape letter for all cases at once; read_hex4 relies on this to start at
        // the first digit.
        ++pos_;
        switch (escape) {
            case '"':
            case '\\':
            case '/':
                out += escape;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                auto unit = read_hex4();
                if (!unit) {
                    return std::unexpected(unit.error());
                }
                std::uint32_t code_point = *unit;
                // A low half is valid only after a high half, and that pair is consumed together
                // below, so one met here stands alone.
                if (code_point >= 0xDC00 && code_point <= 0xDFFF) {
                    return std::unexpected(fault_here("lone trailing surrogate in hex escape"));
                }
                if (code_point >= 0xD800 && code_point <= 0xDBFF) {
                    if (text_.substr(pos_, 2) != "\\u") {
                        // Text that ends here, or right after the backslash of a possible second
                        // escape, counts as cut off rather than as a lone surrogate.
                        bool cut_off = at_end() || (peek() == '\\' && pos_ + 1 == text_.size());
                        return std::unexpected(
                            cut_off ? located("EOF while parsing a string", text_.size())
                                    : fault_here("lone leading surrogate in hex escape"));
                    }
                    pos_ += 2;
                    auto low = read_hex4();
                    if (!low) {
                        return std::unexpected(low.error());
                    }
                    if (*low < 0xDC00 || *low > 0xDFFF) {
                        return std::unexpected(fault_here("lone leading surrogate in hex escape"));
                    }
                    // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + (0x3D <<
                    // 10) + 0x200 = 0x1F600.
                    code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*low - 0xDC00);
                }
                append_utf8(out, code_point);
                break;
            }
            default:
                return std::unexpected(fault_here("invalid escape"));
        }
    }
}

}  // namespace orvane::profiles
