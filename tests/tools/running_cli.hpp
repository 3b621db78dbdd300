#pragma once

// orvane-cli as a running program: on pipes (stdout and stderr apart) or on a
// pseudo-terminal of its own (its controlling terminal, both streams on it),
// with variables added to or removed from this process's environment, read
// while it runs until the output shows a state, then waited for.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace orvane::testing {

// Where the program's standard streams go: pipes, or a pseudo-terminal of
// 100 columns that is its controlling terminal.
enum class Streams { pipes, terminal };

class RunningCli {
  public:
    // `environment`: variables set ("K=V") or, as "K" alone, removed;
    // `input` goes to standard input (pipes only), then its end.
    RunningCli(const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment, Streams streams = Streams::pipes,
               const std::string& input = {}) {
        std::vector<std::string> words{ORVANE_CLI_PATH};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::map<std::string, std::string> variables;
        for (char** at = environ; *at != nullptr; ++at) {
            const std::string entry = *at;
            variables[entry.substr(0, entry.find('='))] = entry;
        }
        for (const std::string& change : environment) {
            const auto equals = change.find('=');
            if (equals == std::string::npos) {
                variables.erase(change);
            } else {
                variables[change.substr(0, equals)] = change;
            }
        }
        std::vector<std::string> entries;
        for (auto& [name, entry] : variables) {
            entries.push_back(entry);
        }
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& entry : entries) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);

        if (streams == Streams::terminal) {
            int master = -1;
            int slave = -1;
            winsize size{};
            size.ws_row = 24;
            size.ws_col = kColumns;
            if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
                return;
            }
            pid_ = ::fork();
            if (pid_ == 0) {
                ::close(master);
                ::setsid();
                ::ioctl(slave, TIOCSCTTY, 0);
                ::dup2(slave, 0);
                ::dup2(slave, 1);
                ::dup2(slave, 2);
                ::close(slave);
                ::execve(argv[0], argv.data(), envp.data());
                ::_exit(127);
            }
            ::close(slave);
            out_fd_ = master;
            in_fd_ = ::dup(master);
            return;
        }
        int in[2];
        int out[2];
        int err[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
            ::pipe2(err, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setsid();  // no controlling terminal: nothing to ask a password on
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        out_fd_ = out[0];
        err_fd_ = err[0];
        if (!input.empty()) {
            [[maybe_unused]] const ssize_t written = ::write(in[1], input.data(), input.size());
        }
        ::close(in[1]);
    }

    ~RunningCli() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {out_fd_, err_fd_, in_fd_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    RunningCli(const RunningCli&) = delete;
    RunningCli& operator=(const RunningCli&) = delete;

    static constexpr unsigned short kColumns = 100;

    pid_t pid() const { return pid_; }

    // Types on the terminal (terminal runs only).
    void type(const std::string& text) const {
        [[maybe_unused]] const ssize_t written = ::write(in_fd_, text.data(), text.size());
    }

    // Reads until `shown(out)` holds or the output ends; false at `limit`
    // or at the end without it.
    bool wait_for(const std::function<bool(const std::string&)>& shown,
                  std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!shown(out)) {
            if (!read_some(deadline)) {
                return shown(out);
            }
        }
        return true;
    }

    // Reads to the end and waits: the exit status, or nothing when it ended by
    // a signal or did not end within `limit`.
    std::optional<int> finish(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (read_some(deadline)) {
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_) {
            return std::nullopt;
        }
        status_ = status;
        if (!WIFEXITED(status)) {
            return std::nullopt;
        }
        return WEXITSTATUS(status);
    }

    std::string out;  // standard output (on a terminal: everything shown)
    std::string err;  // standard error (pipes only)

  private:
    // One read from whichever stream has data; false once both have ended or
    // at the deadline.
    bool read_some(std::chrono::steady_clock::time_point deadline) {
        pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
        if (out_fd_ < 0 && err_fd_ < 0) {
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready <= 0) {
            return ready < 0 && errno == EINTR;
        }
        std::string* into[2] = {&out, &err};
        int* fd_of[2] = {&out_fd_, &err_fd_};
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                into[i]->append(buffer, static_cast<std::size_t>(got));
            } else {
                // The end (a terminal whose last user closed it reads EIO).
                ::close(*fd_of[i]);
                *fd_of[i] = -1;
            }
        }
        return true;
    }

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    int in_fd_ = -1;
    std::optional<int> status_;
};

}  // namespace orvane::testing
