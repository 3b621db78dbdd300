// libFuzzer target over what an FTP server feeds the control connection: the
// reply reader (single and multi-line replies, however the bytes are cut on
// the way) and the parsers of the 227 (passive address) and 213 (SIZE)
// replies. Besides crashes and sanitizer reports it aborts when one of these
// properties breaks:
// - the replies cut from the whole input are the ones cut when it arrives in
//   pieces, and the ones FtpReplyReader reads from a socket;
// - a reply's text starts with its three-digit code, ends without blanks or
//   line ends, and a multi-line reply ends with a line "<code> ";
// - a size read from a reply is the number that ends it;
// - a 227 reply built from six numbers gives their port, or nothing when one
//   is above 255; a 213 reply built from a number gives that number.
//
// Input: the first byte chooses the size of the pieces (1 to 64 bytes), the
// rest is what the server sends.

#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "property.hpp"
#include "transfer/ftp/ftp_reply.hpp"
#include "transfer/ftp/ftp_stream.hpp"

using namespace orvane::transfer;

using orvane::fuzz::require;

namespace {

// Larger inputs could fill the socket buffer before the reader starts.
constexpr std::size_t kMaxInput = 16 * 1024;

// A reply, or nothing for a line the reader rejected.
using Outcome = std::optional<FtpReply>;

bool same(const Outcome& a, const Outcome& b) {
    return a.has_value() == b.has_value() && (!a || (a->code == b->code && a->text == b->text));
}

bool same(const std::vector<Outcome>& a, const std::vector<Outcome>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

void check_reply(const FtpReply& reply) {
    const std::string& text = reply.text;
    require(text.size() >= 3 && text.compare(0, 3, fmt::format("{:03}", reply.code)) == 0,
            "the reply text starts with its code");
    require(!std::isspace(static_cast<unsigned char>(text.back())),
            "the reply text ends without blanks and line ends");
    if (text.size() > 3 && text[3] == '-') {
        // Its closing line is "<code> ..." (or "<code>" once trailing blanks went).
        std::size_t last = text.rfind('\n') + 1;
        require(last > 0 && text.compare(last, 3, text, 0, 3) == 0 &&
                    (text.size() == last + 3 || text[last + 3] == ' '),
                "a multi-line reply ends with its code and a blank");
    }
    if (auto size = parse_size_reply(text)) {
        std::string_view digits(text);
        while (digits.back() == ' ' || digits.back() == '\t') {
            digits.remove_suffix(1);
        }
        std::size_t begin = digits.size();
        while (begin > 0 && std::isdigit(static_cast<unsigned char>(digits[begin - 1]))) {
            --begin;
        }
        digits.remove_prefix(begin);
        while (digits.size() > 1 && digits.front() == '0') {
            digits.remove_prefix(1);
        }
        require(digits == std::to_string(*size), "the size is the number ending the reply");
    }
    (void)parse_passive_port(text);
}

// Every reply and rejected line, the bytes arriving `piece` at a time.
std::vector<Outcome> cut_replies(std::string_view input, std::size_t piece) {
    std::vector<Outcome> outcomes;
    std::string buffer;
    for (std::size_t at = 0; at < input.size(); at += piece) {
        buffer.append(input.substr(at, piece));
        for (;;) {
            auto reply = take_reply(buffer);
            if (!reply) {
                outcomes.emplace_back(std::nullopt);
            } else if (*reply) {
                check_reply(**reply);
                outcomes.emplace_back(std::move(**reply));
            } else {
                break;
            }
        }
    }
    return outcomes;
}

// The same through FtpReplyReader, from a socket whose far end sent `input`
// and closed. Nothing when the socket cannot take the input.
std::optional<std::vector<Outcome>> read_replies(std::string_view input, std::size_t expected) {
    int fds[2];
    require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) == 0,
            "a socket pair can be made");
    orvane::UniqueFd server(fds[0]);
    FtpStream stream(orvane::UniqueFd(fds[1]), Millis(10'000));
    while (!input.empty()) {
        ssize_t sent = ::send(server.get(), input.data(), input.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return std::nullopt;
        }
        input.remove_prefix(static_cast<std::size_t>(sent));
    }
    server.reset();

    FtpReplyReader reader(stream);
    std::vector<Outcome> outcomes;
    for (std::size_t i = 0; i < expected; ++i) {
        auto reply = reader.read();
        outcomes.push_back(reply ? Outcome(std::move(*reply)) : std::nullopt);
    }
    require(!reader.read(), "after the last whole reply the reader reports the closed connection");
    return outcomes;
}

void check_passive_parser(std::string_view input) {
    if (input.size() < 7) {
        return;
    }
    unsigned numbers[6];
    for (std::size_t i = 0; i < 6; ++i) {
        numbers[i] = static_cast<unsigned char>(input[i]);
    }
    std::string prefix;  // any text without a group before the address
    for (char c : input.substr(7)) {
        if (c != '(') {
            prefix += c;
        }
    }
    auto reply = [&] {
        return fmt::format("227 {}({},{},{},{},{},{})", prefix, numbers[0], numbers[1], numbers[2],
                           numbers[3], numbers[4], numbers[5]);
    };
    require(parse_passive_port(reply()) == numbers[4] * 256 + numbers[5],
            "a 227 reply gives the port of its six numbers");
    numbers[static_cast<unsigned char>(input[6]) % 6] += 256;
    require(!parse_passive_port(reply()), "a 227 reply with a number above 255 gives no port");
}

void check_size_parser(std::string_view input) {
    if (input.size() < 9) {
        return;
    }
    std::uint64_t size = 0;
    std::memcpy(&size, input.data(), sizeof size);
    std::string blanks;
    for (unsigned bits = static_cast<unsigned char>(input[8]); bits > 1; bits >>= 1) {
        blanks += (bits & 1) ? '\t' : ' ';
    }
    std::string reply = fmt::format("213 {} {}{}", input.substr(9), size, blanks);
    require(parse_size_reply(reply) == size, "a 213 reply gives its number");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > kMaxInput) {
        return 0;
    }
    const std::size_t piece = 1 + data[0] % 64;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

    const std::vector<Outcome> whole = cut_replies(input, input.size() + 1);
    require(same(cut_replies(input, piece), whole),
            "replies do not depend on how the bytes arrive");
    if (auto read = read_replies(input, whole.size())) {
        require(same(*read, whole), "the reader reads the replies cut from the whole input");
    }

    (void)parse_passive_port(input);
    (void)parse_size_reply(input);
    check_passive_parser(input);
    check_size_parser(input);
    return 0;
}
