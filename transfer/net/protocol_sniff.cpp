/*
 * Recognises an FTP or SSH server by the first bytes it sends. peek_first_line waits for data and
 * copies a few bytes without consuming them, and classify compares them with the two greetings.
 */
#include "transfer/net/protocol_sniff.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cctype>
#include <string_view>

namespace orvane::transfer {

namespace {

std::optional<ServerSpeaks> classify(std::string_view start) {
    if (start.starts_with("SSH-")) {
        return ServerSpeaks::ssh;
    }
    auto digit = [&](std::size_t i) {
        return std::isdigit(static_cast<unsigned char>(start[i])) != 0;
    };
    // The size test must come first, because digit reads without a bounds check. "220 " and "220-"
    // match; "220" alone does not.
    if (start.size() >= 4 && digit(0) && digit(1) && digit(2) &&
        (start[3] == ' ' || start[3] == '-')) {
        return ServerSpeaks::ftp;
    }
    return std::nullopt;
}

}  // namespace

std::optional<ServerSpeaks> peek_first_line(int fd, Millis limit, const orvane::StopToken& stop) {
    if (!wait_ready(fd, POLLIN, deadline_after(limit), stop)) {
        return std::nullopt;
    }
    char start[8];
    // MSG_PEEK leaves the bytes queued for whoever reads the greeting next. Eight bytes are
    // enough, as classify looks at no more than four.
    ssize_t got = ::recv(fd, start, sizeof start, MSG_PEEK | MSG_DONTWAIT);
    if (got <= 0) {
        return std::nullopt;
    }
    return classify(std::string_view(start, static_cast<std::size_t>(got)));
}

}  // namespace orvane::transfer
