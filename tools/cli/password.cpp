/*
 * Finds the password for a login by trying its sources in a fixed order and reports which one
 * supplied it. A source that has nothing passes the search on, while a password file that fails or
 * a prompt that is cancelled ends it with an error. File and terminal input both go through the
 * same first-line rule. Working copies are wiped at several points along the way, and the
 * environment variable has to be taken out beforehand, since the search only sees the value handed
 * to it.
 */
#include "tools/cli/password.hpp"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/fd_io.hpp"
#include "common/os_error.hpp"
#include "common/unique_fd.hpp"
#include "profiles/stored_passwords.hpp"
#include "secrets/secret_store.hpp"
#include "secrets/secret_text.hpp"

namespace orvane::cli {

namespace {

constexpr const char* kVariable = "ORVANE_PASSWORD";

std::unexpected<Failure> failed(Failure::Kind kind, std::string text) {
    return std::unexpected(Failure{kind, std::move(text)});
}

// The first line of `text`, without its line end.
std::string first_line(std::string text) {
    // With no line feed, find gives npos and substr takes the whole text. "abc\r\nnote" yields
    // "abc": the cut falls at the line feed, then the carriage return of a Windows line end is
    // dropped.
    const std::size_t end = text.find('\n');
    std::string line = text.substr(0, end);
    if (line.ends_with('\r')) {
        line.pop_back();
    }
    // The parameter holds the whole input, later lines included, so it is wiped once the line has
    // been copied out.
    secrets::wipe_string(text);
    return line;
}

std::expected<std::string, Failure> read_password_file(const std::string& path) {
    // Stays empty for "-", so that standard input is only borrowed here and not owned by this
    // function.
    UniqueFd opened;
    int fd = STDIN_FILENO;
    if (path != "-") {
        opened = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!opened) {
            return std::unexpected(local_file_failure(Failure::Kind::local_read, errno)
                                       .prefixed("--password-file " + path + ": "));
        }
        fd = opened.get();
    }
    // Far more than any password, and the first line is all that is used.
    auto text = read_all(fd, secrets::max_secret_bytes);
    if (!text) {
        return std::unexpected(local_file_failure(Failure::Kind::local_read, text.error())
                                   .prefixed("--password-file " + path + ": "));
    }
    std::string line = first_line(std::move(*text));
    // An empty line is an error rather than a missing source: a file that was named must supply
    // the password, and no later source is tried.
    if (line.empty()) {
        return failed(Failure::Kind::invalid_request,
                      "--password-file " + path + ": the first line is empty");
    }
    return line;
}

// The terminal's echo turned off while the password is typed, back on when
// this goes (also when the prompt is cancelled).
class EchoOff {
  public:
    explicit EchoOff(int fd) : fd_(fd) {
        // When the settings cannot be read, active_ stays false and the destructor leaves the
        // terminal alone, since saved_ holds nothing worth restoring.
        if (::tcgetattr(fd_, &saved_) != 0) {
            return;
        }
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // ECHONL still echoes the Enter key's line feed, so the next output starts on a line of
        // its own.
        quiet.c_lflag |= ECHONL;
        // TCSAFLUSH also discards input that was typed but not yet read, so keys pressed before
        // the prompt do not end up in the password.
        active_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (active_) {
            ::tcsetattr(fd_, TCSAFLUSH, &saved_);
        }
    }
    // A copy would restore the terminal a second time, perhaps while another prompt has echo off.
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

  private:
    int fd_;
    termios saved_{};
    bool active_ = false;
};

// Asks on the controlling terminal; nothing when there is none.
std::optional<std::expected<std::string, Failure>> ask_on_terminal(const std::string& prompt_for,
                                                                   int stop_fd) {
    UniqueFd tty(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY));
    if (!tty) {
        return std::nullopt;
    }
    const std::string prompt = "Password for " + prompt_for + ": ";
    // A terminal that cannot be written to counts as none, which leads the caller to its "no
    // password" message.
    if (!write_all(tty.get(), prompt)) {
        return std::nullopt;
    }
    // Declared after tty, so it is destroyed first and restores echo while the descriptor is still
    // open.
    EchoOff quiet(tty.get());
    std::string typed;
    for (;;) {
        pollfd waits[2] = {{tty.get(), POLLIN, 0}, {stop_fd, POLLIN, 0}};
        const int ready = ::poll(waits, stop_fd >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // With no stop descriptor only the first entry is polled, and revents of the second keeps
        // its initial 0. A stop is checked before the terminal is read, so it wins when both are
        // ready.
        if (ready < 0 || (waits[1].revents & POLLIN) != 0) {
            secrets::wipe_string(typed);
            return failed(Failure::Kind::cancelled, "cancelled at the password prompt");
        }
        char buffer[256];
        const ssize_t got = ::read(tty.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;  // end of input: what was typed so far
        }
        typed.append(buffer, static_cast<std::size_t>(got));
        secrets::wipe_memory(buffer, sizeof buffer);
        // One read may bring only part of a line, so reading goes on until a line feed; the size
        // limit keeps input without one from growing endlessly.
        if (typed.find('\n') != std::string::npos || typed.size() > secrets::max_secret_bytes) {
            break;
        }
    }
    std::string line = first_line(std::move(typed));
    if (line.empty()) {
        return failed(Failure::Kind::invalid_request, "no password was typed");
    }
    return line;
}

// The profile's password from the system's secret store, where it was saved
// for exactly this profile, server and user.
std::optional<std::string> from_secret_store(const profiles::Profile& profile) {
    auto store = secrets::open_system_secret_store();
    auto found = store->lookup(profiles::secret_key_of(profile));
    // A failed lookup is treated like a missing entry, so the search can still go on to the
    // prompt.
    if (!found || found->empty()) {
        return std::nullopt;
    }
    return std::string(found->view());
}

}  // namespace

std::optional<std::string> take_environment_password() {
    char* value = std::getenv(kVariable);
    if (value == nullptr) {
        return std::nullopt;
    }
    // getenv points into the environment itself, so the copy must be made before the wipe. The
    // wipe in turn comes before unsetenv, which drops the entry without clearing its text.
    std::string password(value);
    secrets::wipe_memory(value, std::strlen(value));
    ::unsetenv(kVariable);
    if (password.empty()) {
        return std::nullopt;
    }
    return password;
}

std::expected<Password, Failure> obtain_password(const PasswordSources& sources) {
    if (!sources.password_file.empty()) {
        auto text = read_password_file(sources.password_file);
        // The error is returned at once, so a mistyped file name does not quietly use a password
        // from elsewhere.
        if (!text) {
            return std::unexpected(std::move(text.error()));
        }
        return Password{std::move(*text), PasswordOrigin::file};
    }
    if (sources.environment) {
        return Password{*sources.environment, PasswordOrigin::environment};
    }
    if (sources.profile != nullptr) {
        if (!sources.profile->password.empty()) {
            return Password{sources.profile->password, PasswordOrigin::profile};
        }
        if (auto stored = from_secret_store(*sources.profile)) {
            return Password{std::move(*stored), PasswordOrigin::secret_store};
        }
    }
    if (auto typed = ask_on_terminal(sources.prompt_for, sources.stop_fd)) {
        // The outer optional says whether there was a terminal at all, the inner expected whether
        // a password was typed there.
        if (!*typed) {
            return std::unexpected(std::move(typed->error()));
        }
        return Password{std::move(**typed), PasswordOrigin::terminal};
    }
    return failed(Failure::Kind::invalid_request,
                  "no password: set ORVANE_PASSWORD, give --password-file FILE, or run on a "
                  "terminal to type it");
}

}  // namespace orvane::cli
