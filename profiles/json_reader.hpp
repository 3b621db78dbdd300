#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/failure.hpp"

namespace orvane::profiles {

// A strict pull reader over JSON text for the records this store reads.
// Every fault is a failure of kind local_read (this store reads only what its
// files hold) whose text is "<fault> at line <l> column <c>", where the column
// counts the bytes read on that line up to and including the offending one
// (an empty text gives "EOF while parsing a value at line 1 column 0").
// Nesting is limited to 128 levels so hostile input cannot exhaust the stack.
class JsonReader {
  public:
    template <class T>
    using Result = std::expected<T, Failure>;

    explicit JsonReader(std::string_view text) : text_(text) {}

    // Opens an array; any other value is "invalid type: <found>, expected <what>".
    Result<void> begin_array(std::string_view what);
    // True when another element follows, false after the closing bracket.
    Result<bool> next_element();

    // Opens an object; any other value is "invalid type: <found>, expected <what>".
    Result<void> begin_object(std::string_view what);
    // The next key, its colon not yet read; nothing after the closing brace.
    Result<std::optional<std::string>> next_key();
    // The members of the object just opened, to its closing brace, in text
    // order. For each key `read_member` reads the value and answers true, or
    // answers false for a key it does not know, whose value is then skipped.
    // A known key given again is "duplicate field `{}`", found at that key.
    using MemberReader = std::function<Result<bool>(const std::string& key)>;
    Result<void> read_members(const MemberReader& read_member);

    // The colon after a key, then a value of the expected kind.
    Result<std::string> string_value();
    Result<std::uint64_t> unsigned_value(std::uint64_t max, std::string_view type_name);
    Result<void> skip_value();

    // Only white space may follow the value.
    Result<void> finish();

    // `fault` with the position of the last byte read.
    Failure fault_here(std::string_view fault) const { return located(fault, pos_); }

  private:
    enum class Container { none, array, object };

    Failure located(std::string_view fault, std::size_t consumed) const;
    Failure fault_at_next(std::string_view fault) const;
    void skip_white_space();
    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }
    Result<void> expect_colon();
    Result<void> enter();
    Result<std::string> read_string();  // at the opening quotation mark
    Failure invalid_type(std::string_view what);
    Result<std::string> describe_scalar();
    Result<void> skip_nested();
    // The next key and its colon, whose value is then to be read; false after the closing brace.
    Result<bool> next_member();
    Result<void> read_literal(std::string_view literal);
    Result<std::string_view> read_number_token();
    Result<std::uint32_t> read_hex4();

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    // Per open container: whether the first element / member was seen yet.
    struct Level {
        Container kind = Container::none;
        bool started = false;
    };
    static constexpr int max_depth = 128;
    Level levels_[max_depth + 1]{};
};

}  // namespace orvane::profiles
