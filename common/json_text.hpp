#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace orvane {

// Appends `text` as a JSON string, the one form every answer, event and file
// uses: quotation mark, backslash and control characters escaped, valid
// non-ASCII copied as it is, and each invalid UTF-8 sequence replaced by
// U+FFFD so that the output is always valid JSON.
void append_json_string(std::string& out, std::string_view text);

// `text` as a JSON string.
std::string json_string(std::string_view text);

// `texts` as a JSON array of strings.
std::string json_string_array(const std::vector<std::string>& texts);

// Writes JSON in the order the calls come: the one writer of answers, events
// and files. Members and elements are separated as they are added; strings go
// through append_json_string. Compact (no white space) by default; with an
// indent, each member and element on a line of its own, indented by that many
// spaces a level, and ": " after each key (the form files are written in).
//
//   JsonWriter out;
//   out.begin_object().member("total", 3).member("name", name).end_object();
//   std::string text = std::move(out).text();
class JsonWriter {
  public:
    JsonWriter() = default;
    explicit JsonWriter(int indent) : indent_(indent) {}

    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();

    // The key of the next value in the open object.
    JsonWriter& key(std::string_view name);

    JsonWriter& value(std::string_view text);
    JsonWriter& value(const char* text) { return value(std::string_view(text)); }
    JsonWriter& value(const std::string& text) { return value(std::string_view(text)); }
    JsonWriter& value(bool flag);
    template <std::integral Number>
    requires(!std::same_as<Number, bool>) JsonWriter& value(Number number) {
        return raw(fmt::format("{}", number));
    }
    JsonWriter& null();
    // An array of texts.
    JsonWriter& value(const std::vector<std::string>& texts);
    // A value that is already JSON text, put in as it is.
    JsonWriter& raw(std::string_view json);

    // key(name) then value(v).
    template <typename Value>
    JsonWriter& member(std::string_view name, const Value& v) {
        return key(name).value(v);
    }

    std::string text() && { return std::move(out_); }

  private:
    void before_value();
    void new_line(std::size_t depth);
    void close(char bracket);

    std::string out_;
    // One entry per open object or array: true while it is still empty.
    std::vector<bool> empty_;
    bool after_key_ = false;
    int indent_ = 0;
};

}  // namespace orvane
