/*
 * Puts a pipe in place of file descriptor 2 and hands what is written there to a callback, line by
 * line. The constructor keeps a duplicate of the old descriptor and starts the reading thread; the
 * destructor puts the old one back, which ends the pipe, and then joins. When the set-up fails,
 * saved_ stays empty, no thread runs and standard error is left as it was.
 */
#include "tools/cli/stderr_relay.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "common/platform.hpp"

namespace orvane::cli {

namespace {

// A line longer than this is handed on in pieces.
constexpr std::size_t kMaxLine = 4096;

}  // namespace

StderrRelay::StderrRelay(std::function<void(std::string_view)> on_line)
    : on_line_(std::move(on_line)) {
    auto ends = platform::open_pipe();
    if (!ends) {
        return;
    }
    // Text still buffered in stderr belongs to the old descriptor, so it goes out before the
    // switch.
    std::fflush(stderr);
    saved_ = UniqueFd(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0));
    if (!saved_ || ::dup2(ends->second.get(), STDERR_FILENO) < 0) {
        saved_ = {};
        return;
    }
    read_end_ = std::move(ends->first);
    reader_ = std::thread([this] { relay(); });
}

StderrRelay::~StderrRelay() {
    if (!saved_) {
        return;
    }
    std::fflush(stderr);
    // The last writer of the pipe goes: the reader sees its end.
    ::dup2(saved_.get(), STDERR_FILENO);
    reader_.join();
}

void StderrRelay::relay() {
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(read_end_.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        // A read may end in mid-line: after "ab\ncd" the callback gets "ab", and "cd" waits in
        // pending for the next read.
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t end = 0;
        while ((end = pending.find('\n')) != std::string::npos || pending.size() >= kMaxLine) {
            const std::size_t cut = end == std::string::npos ? kMaxLine : end;
            on_line_(std::string_view(pending).substr(0, cut));
            pending.erase(0, end == std::string::npos ? cut : cut + 1);
        }
    }
    if (!pending.empty()) {
        on_line_(pending);
    }
}

}  // namespace orvane::cli
