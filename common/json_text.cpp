/*
 * Builds JSON text by appending to one string. JsonWriter keeps a stack with one flag per open
 * object or array, from which it works out commas and line breaks, and each value passes through
 * before_value ahead of its own text. Strings are repaired to valid UTF-8 and then escaped. Calls
 * must nest properly: each end call needs an open begin call.
 */
#include "common/json_text.hpp"

#include "common/utf8.hpp"

namespace orvane {

namespace {

// Expects valid UTF-8, since bytes from 0x80 up are copied unchanged.
void append_escaped(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    for (char c : text) {
        // char may be signed; without the cast, non-ASCII bytes would be negative and pass the
        // test below 0x20.
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += hex[byte >> 4];
                    out += hex[byte & 0x0F];
                } else {
                    out += c;
                }
        }
    }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    // The repaired copy is made only for text that needs it.
    if (utf8_fault(text)) {
        append_escaped(out, utf8_lossy(text));
    } else {
        append_escaped(out, text);
    }
    out += '"';
}

std::string json_string(std::string_view text) {
    std::string out;
    // Room for the two quotation marks; escapes may still make the string grow.
    out.reserve(text.size() + 2);
    append_json_string(out, text);
    return out;
}

std::string json_string_array(const std::vector<std::string>& texts) {
    JsonWriter out;
    out.value(texts);
    return std::move(out).text();
}

// Writes what must stand between the previous item and this one. After a key that is nothing, as
// the key already placed the comma. In {"a":1,"b":2} the comma comes from key("b"), and the value
// 2 only clears after_key_. Outside any object or array nothing is added.
void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!empty_.empty()) {
        if (!empty_.back()) {
            out_ += ',';
        }
        empty_.back() = false;
        new_line(empty_.size());
    }
}

void JsonWriter::new_line(std::size_t depth) {
    if (indent_ > 0) {
        out_ += '\n';
        out_.append(depth * static_cast<std::size_t>(indent_), ' ');
    }
}

JsonWriter& JsonWriter::begin_object() {
    before_value();
    out_ += '{';
    empty_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::end_object() {
    close('}');
    return *this;
}

JsonWriter& JsonWriter::begin_array() {
    before_value();
    out_ += '[';
    empty_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::end_array() {
    close(']');
    return *this;
}

// The flag is popped first so that the bracket is indented at the parent's level. An empty
// container gets no line break and stays "{}" or "[]" even with an indent.
void JsonWriter::close(char bracket) {
    const bool was_empty = empty_.back();
    empty_.pop_back();
    if (!was_empty) {
        new_line(empty_.size());
    }
    out_ += bracket;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    before_value();
    append_json_string(out_, name);
    out_ += indent_ > 0 ? ": " : ":";
    // Set last, because before_value above would otherwise take the key for a value and skip its
    // comma.
    after_key_ = true;
    return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
    before_value();
    append_json_string(out_, text);
    return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
    return raw(flag ? "true" : "false");
}

JsonWriter& JsonWriter::null() {
    return raw("null");
}

JsonWriter& JsonWriter::value(const std::vector<std::string>& texts) {
    begin_array();
    for (const std::string& text : texts) {
        value(text);
    }
    return end_array();
}

// Nothing is checked or escaped here, so the caller must pass one complete JSON value.
JsonWriter& JsonWriter::raw(std::string_view json) {
    before_value();
    out_ += json;
    return *this;
}

}  // namespace orvane
