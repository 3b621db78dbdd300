#pragma once

// Tests that run something in a process of its own: another program (the
// command-line tool, an independent implementation) or a piece of the test as
// a user without special rights.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane::testing_support {

struct ProgramRun {
    int exit_status = -1;  // -1: not started, or ended by a signal
    std::string out;
    std::string err;
};

namespace detail {

// Reads both pipes to their end, whichever has data first.
inline void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* into[2] = {&out, &err};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                into[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

inline std::string read_all(int fd) {
    std::string all;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        all.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return all;
}

inline int wait_exit_status(pid_t child) {
    int status = 0;
    if (::waitpid(child, &status, 0) != child) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace detail

// Runs `program` with `arguments` in this process's environment and collects
// its standard output and standard error.
inline ProgramRun run_program(const std::string& program, const std::vector<std::string>& arguments,
                              const std::string& input = {}) {
    int in_pipe[2];
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
        ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        return {};
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(in_pipe[0], STDIN_FILENO);
        ::dup2(out_pipe[1], STDOUT_FILENO);
        ::dup2(err_pipe[1], STDERR_FILENO);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (!input.empty()) {
        // At most a pipe's buffer (64 KiB); a short write shows up as the
        // child's complaint about its input.
        [[maybe_unused]] const ssize_t written = ::write(in_pipe[1], input.data(), input.size());
    }
    ::close(in_pipe[1]);
    ProgramRun run;
    detail::drain(out_pipe[0], err_pipe[0], run.out, run.err);
    run.exit_status = child > 0 ? detail::wait_exit_status(child) : -1;
    return run;
}

// Runs `body` as a user without special rights and returns the text it
// returned. Root reads and writes whatever the file modes say, so as root
// `body` runs in a child process as "nobody"; otherwise it runs here.
// nullopt when the child could not drop its rights or did not end normally.
inline std::optional<std::string> run_without_privileges(const std::function<std::string()>& body) {
    if (::geteuid() != 0) {
        return body();
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
        std::string out = body();
        (void)!::write(ends[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(ends[1]);
    std::string out = detail::read_all(ends[0]);
    if (child < 0 || detail::wait_exit_status(child) != 0) {
        return std::nullopt;
    }
    return out;
}

}  // namespace orvane::testing_support
