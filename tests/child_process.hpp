#pragma once

// Tests that run something in a process of its own: another program (the
// command-line tool, an independent implementation), a piece of the test as
// a user without special rights, or one that sees mounts of its own.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <fstream>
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

namespace detail {

inline bool write_proc_file(const char* path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

// This process in a mount namespace of its own whose mounts never reach the
// parent's: as root directly, otherwise as root of a user namespace of its own
// (where the kernel allows unprivileged ones). "" or what went wrong.
inline std::string enter_own_mount_namespace() {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (uid == 0) {
        if (::unshare(CLONE_NEWNS) != 0) {
            return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
        }
    } else {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            return std::string("no user namespace for a non-root user: ") + std::strerror(errno);
        }
        if (!write_proc_file("/proc/self/setgroups", "deny") ||
            !write_proc_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write_proc_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            return "the user namespace's id maps could not be written";
        }
    }
    // Shared propagation (systemd's default) would hand our mounts to the host.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("making / private: ") + std::strerror(errno);
    }
    return "";
}

}  // namespace detail

// Runs `body` in a child process with a mount namespace of its own, after
// `prepare` has mounted there what the case needs (a small tmpfs, a read-only
// bind mount): the rest of the system never sees those mounts, and they go
// with the child. `prepare` answers "" or what went wrong. The error names
// what could not be set up, or that the child did not end normally.
inline std::expected<std::string, std::string> run_with_own_mounts(
    const std::function<std::string()>& prepare, const std::function<std::string()>& body) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    }
    pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        std::string failed = detail::enter_own_mount_namespace();
        if (failed.empty()) {
            failed = prepare();
        }
        // The first byte tells the set-up's failure from the body's answer.
        std::string out = failed.empty() ? "+" + body() : "-" + failed;
        (void)!::write(ends[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(ends[1]);
    std::string out = detail::read_all(ends[0]);
    if (child < 0 || detail::wait_exit_status(child) != 0 || out.empty()) {
        return std::unexpected(std::string("the child with its own mounts did not end normally"));
    }
    if (out.front() == '-') {
        return std::unexpected(out.substr(1));
    }
    return out.substr(1);
}

}  // namespace orvane::testing_support
