#include "transfer/ftp_reply.hpp"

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

// Returns a copy, so take() can erase its buffer afterwards. The cast matters because std::isspace
// is undefined for negative char values.
std::string trim_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1]))) {
        --end;
    }
    return std::string(text.substr(0, end));
}

}  // namespace

std::string invalid_response(const FtpReply& reply) {
    return fmt::format("Invalid response: [{}] {}", reply.code, reply.text);
}

std::expected<std::optional<FtpReply>, std::string> take_reply(std::string& buffer) {
    std::size_t first_end = buffer.find('\n');
    if (first_end == std::string::npos) {
        return std::nullopt;
    }
    std::string_view first(buffer.data(), first_end + 1);
    if (first.size() < 5 || !is_digit(first[0]) || !is_digit(first[1]) || !is_digit(first[2])) {
        buffer.erase(0, first_end + 1);
        return std::unexpected(std::string(kInvalidSyntax));
    }
    std::size_t reply_end = first_end + 1;
    if (first[3] == '-') {
        // Multi-line: up to the line that starts with the same code and a blank.
        std::string closing = std::string(first.substr(0, 3)) + ' ';
        for (;;) {
            std::size_t line_end = buffer.find('\n', reply_end);
            if (line_end == std::string::npos) {
                return std::nullopt;
            }
            bool last = buffer.compare(reply_end, closing.size(), closing) == 0;
            reply_end = line_end + 1;
            if (last) {
                break;
            }
        }
    }
    FtpReply reply;
    reply.code = (first[0] - '0') * 100 + (first[1] - '0') * 10 + (first[2] - '0');
    reply.text = trim_end(std::string_view(buffer.data(), reply_end));
    buffer.erase(0, reply_end);
    return reply;
}

std::optional<std::uint16_t> parse_passive_port(std::string_view text) {
    // Tries each parenthesis in turn, so "(ok) (10,0,0,5,195,80)" still gives 195 * 256 + 80 =
    // 50000.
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
        // A complete group with a number above 255 ends the search; later groups are not tried.
        for (unsigned n : numbers) {
            if (n > 255) {
                return std::nullopt;
            }
        }
        return static_cast<std::uint16_t>(numbers[4] * 256 + numbers[5]);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> parse_size_reply(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && is_blank(text[end - 1])) {
        --end;
    }
    std::size_t begin = end;
    while (begin > 0 && is_digit(text[begin - 1])) {
        --begin;
    }
    // Digits reaching back to the start are refused, so a bare "213" is not read as a size, while
    // "213 1048576" gives 1048576.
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

std::expected<FtpReply, std::string> FtpReplyReader::read() {
    for (;;) {
        auto reply = take_reply(pending_);
        if (!reply) {
            return std::unexpected(reply.error());
        }
        if (*reply) {
            return std::move(**reply);
        }
        char chunk[kReadBufferSize];
        auto got = stream_->read_some(chunk);
        if (!got) {
            return std::unexpected(got.error());
        }
        if (*got == 0) {
            return std::unexpected(connection_error("the server closed the connection"));
        }
        pending_.append(chunk, *got);
    }
}

std::expected<std::optional<FtpReply>, std::string> FtpReplyReader::poll() {
    for (;;) {
        auto reply = take_reply(pending_);
        if (!reply || *reply) {
            return reply;
        }
        char chunk[kReadBufferSize];
        auto got = stream_->read_available(chunk);
        if (!got) {
            return std::unexpected(got.error());
        }
        if (!*got) {
            return std::nullopt;
        }
        if (**got == 0) {
            return std::unexpected(connection_error("the server closed the connection"));
        }
        pending_.append(chunk, **got);
    }
}

}  // namespace orvane::transfer
