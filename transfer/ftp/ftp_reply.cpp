/*
 * Cuts the byte stream of a control connection into FTP replies and reads values out of them.
 * ReplyFramer collects bytes and gives back one whole reply at a time; FtpReplyReader feeds it
 * from the stream, either waiting for a reply, taking what has already arrived, or watching for
 * the connection to close. These three ways share one framer, so bytes read beyond a reply stay
 * there for the next call. The free functions work on text alone: they find plain text behind TLS
 * records, the port of a PASV reply and the number of a size reply.
 */
#include "transfer/ftp/ftp_reply.hpp"

#include <array>
#include <cctype>
#include <charconv>

#include <fmt/format.h>

namespace orvane::transfer {

namespace {

constexpr std::size_t kReadBufferSize = 8192;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string trim_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1]))) {
        --end;
    }
    return std::string(text.substr(0, end));
}

}  // namespace

// Skips whole TLS records and returns what follows them, an empty view when nothing does, or
// nothing when a record is cut short or its major version is not 3. A plain reply is told apart by
// its first byte: the digit '4' is 52, outside 20..23. For the bytes 21, 3, 3, 0, 2, two body
// bytes and then "421 ...", the length is 2, seven bytes are dropped and "421 ..." is returned.
std::optional<std::string_view> text_after_tls_records(std::string_view bytes) {
    // A record: content type 20..23 (change cipher spec, alert, handshake,
    // data), major version 3, minor version, 16-bit length, the body.
    constexpr std::size_t kHeader = 5;
    while (!bytes.empty()) {
        const auto type = static_cast<unsigned char>(bytes[0]);
        if (type < 20 || type > 23) {
            return bytes;
        }
        if (bytes.size() < kHeader || bytes[1] != 3) {
            return std::nullopt;
        }
        // `char` may be signed, so without the casts a length byte of 128 or more would become a
        // huge number.
        const std::size_t length = static_cast<std::size_t>(static_cast<unsigned char>(bytes[3]))
                                       << 8 |
                                   static_cast<unsigned char>(bytes[4]);
        if (bytes.size() < kHeader + length) {
            return std::nullopt;
        }
        bytes.remove_prefix(kHeader + length);
    }
    return bytes;
}

std::string invalid_response(const FtpReply& reply) {
    return fmt::format("Invalid response: [{}] {}", reply.code, reply.text);
}

void ReplyFramer::clear() {
    buffer_.clear();
    line_begin_ = 0;
    scanned_ = 0;
    closing_.clear();
}

// Gives the next whole reply, or nothing while more bytes are needed. `line_begin_`, `scanned_`
// and `closing_` keep the position between calls, so a partial line is not searched again. The
// buffer begins with the first byte of the current reply; every path that removes bytes must
// therefore reset the positions too. An overlong reply empties the framer, while a malformed first
// line costs that line alone.
std::expected<std::optional<FtpReply>, Failure> ReplyFramer::take() {
    auto too_long = [this](const char* what, std::size_t cap) {
        clear();
        return std::unexpected(
            lost_connection(fmt::format("the server sent {} longer than {} bytes", what, cap)));
    };
    for (;;) {
        std::size_t line_end = buffer_.find('\n', scanned_);
        scanned_ = line_end == std::string::npos ? buffer_.size() : line_end + 1;
        // Checked before the search result, so a line that never ends is stopped as well and the
        // buffer cannot grow without bound.
        if (scanned_ - line_begin_ > kMaxReplyLine) {
            return too_long("a reply line", kMaxReplyLine);
        }
        if (scanned_ > kMaxReply) {
            return too_long("a reply", kMaxReply);
        }
        if (line_end == std::string::npos) {
            return std::nullopt;
        }
        std::string_view line(buffer_.data() + line_begin_, scanned_ - line_begin_);
        if (closing_.empty()) {
            // The line still has its line feed, so five characters are the least that hold a code,
            // one more character and the line end: "226\r\n" passes. This also makes `line[3]`
            // valid below.
            if (line.size() < 5 || !is_digit(line[0]) || !is_digit(line[1]) || !is_digit(line[2])) {
                buffer_.erase(0, scanned_);
                line_begin_ = scanned_ = 0;
                return std::unexpected(Failure{Failure::Kind::invalid_reply, kInvalidSyntax});
            }
            if (line[3] == '-') {
                // Multi-line: up to the line that starts with the same code and a blank.
                closing_ = std::string(line.substr(0, 3)) + ' ';
                line_begin_ = scanned_;
                continue;
            }
        } else if (!line.starts_with(closing_)) {
            line_begin_ = scanned_;
            continue;
        }
        FtpReply reply;
        // The code comes from the reply's first line, whose digits were checked above, perhaps in
        // an earlier call.
        reply.code = (buffer_[0] - '0') * 100 + (buffer_[1] - '0') * 10 + (buffer_[2] - '0');
        reply.text = trim_end(std::string_view(buffer_.data(), scanned_));
        // Only this reply is removed; one that arrived in the same read, such as the answer to a
        // PASV sent ahead, stays for the next call.
        buffer_.erase(0, scanned_);
        line_begin_ = scanned_ = 0;
        closing_.clear();
        return reply;
    }
}

// The framer lives for one call, so an incomplete reply is scanned again from its start next time.
std::expected<std::optional<FtpReply>, Failure> take_reply(std::string& buffer) {
    ReplyFramer framer;
    framer.append(buffer);
    auto reply = framer.take();
    buffer = framer.unconsumed();
    return reply;
}

// Tries each "(" until one opens six numbers split by commas and closed by ")", so other bracketed
// text before them does no harm. A group ending in "195,80" gives 195 * 256 + 80 = 50000. The
// first four numbers are checked but not returned, and port 0 is left for the caller to reject.
std::optional<std::uint16_t> parse_passive_port(std::string_view text) {
    for (std::size_t open = text.find('('); open != std::string_view::npos;
         open = text.find('(', open + 1)) {
        std::array<unsigned, 6> numbers{};
        std::size_t at = open + 1;
        bool ok = true;
        for (std::size_t i = 0; i < numbers.size() && ok; ++i) {
            auto [end, error] =
                std::from_chars(text.data() + at, text.data() + text.size(), numbers[i]);
            std::size_t used = static_cast<std::size_t>(end - (text.data() + at));
            if (error != std::errc() || used == 0) {
                ok = false;
                break;
            }
            at += used;
            char expected = i + 1 < numbers.size() ? ',' : ')';
            if (at >= text.size() || text[at] != expected) {
                ok = false;
                break;
            }
            ++at;
        }
        if (!ok) {
            continue;
        }
        for (unsigned n : numbers) {
            // The limit of 255 also keeps the port within 16 bits: 255 * 256 + 255 = 65535.
            if (n > 255) {
                return std::nullopt;
            }
        }
        return static_cast<std::uint16_t>(numbers[4] * 256 + numbers[5]);
    }
    return std::nullopt;
}

// Reads the number from the end of the text: "213 1024" gives 1024. A blank must stand before it,
// so a bare "213" gives nothing and the code is not taken for a size.
std::optional<std::uint64_t> parse_size_reply(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && is_blank(text[end - 1])) {
        --end;
    }
    std::size_t begin = end;
    while (begin > 0 && is_digit(text[begin - 1])) {
        --begin;
    }
    if (begin == end || begin == 0 || !is_blank(text[begin - 1])) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [ptr, error] = std::from_chars(text.data() + begin, text.data() + end, value);
    if (error != std::errc() || ptr != text.data() + end) {
        return std::nullopt;  // does not fit into 64 bits
    }
    return value;
}

std::expected<FtpReply, Failure> FtpReplyReader::read() {
    // One deadline covers the whole reply, so a server sending a few bytes at a time cannot
    // stretch the wait.
    const Deadline deadline = deadline_after(stream_->wait_limit());
    for (;;) {
        // The framer is asked before the stream: a reply already buffered must not wait for new
        // bytes that may not come.
        auto reply = framer_.take();
        if (!reply) {
            return std::unexpected(reply.error());
        }
        if (*reply) {
            return std::move(**reply);
        }
        char chunk[kReadBufferSize];
        auto got = stream_->read_some(chunk, deadline);
        if (!got) {
            return std::unexpected(got.error());
        }
        if (*got == 0) {
            return std::unexpected(lost_connection(kClosedByServer));
        }
        framer_.append(std::string_view(chunk, *got));
    }
}

bool FtpReplyReader::closes_within(Millis wait) {
    if (has_buffered_input()) {
        return false;
    }
    char chunk[kReadBufferSize];
    auto got = stream_->read_some(chunk, deadline_after(wait));
    if (!got) {
        // Reset, or a TLS channel broken under it: gone. A wait that ran out:
        // still open.
        return got.error().kind != Failure::Kind::timeout;
    }
    if (*got == 0) {
        return true;
    }
    // These bytes belong to the next reply and would be lost to later reads if not kept.
    framer_.append(std::string_view(chunk, *got));
    return false;
}

// Like `read`, but without its deadline: nothing is returned once no more bytes are at hand, and a
// partial reply stays in the framer.
std::expected<std::optional<FtpReply>, Failure> FtpReplyReader::poll() {
    for (;;) {
        auto reply = framer_.take();
        if (!reply || *reply) {
            return reply;
        }
        char chunk[kReadBufferSize];
        auto got = stream_->read_available(chunk);
        if (!got) {
            return std::unexpected(got.error());
        }
        // An empty optional means no bytes yet; a count of 0 below means the server closed the
        // connection.
        if (!*got) {
            return std::nullopt;
        }
        if (**got == 0) {
            return std::unexpected(lost_connection(kClosedByServer));
        }
        framer_.append(std::string_view(chunk, **got));
    }
}

}  // namespace orvane::transfer
