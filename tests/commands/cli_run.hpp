#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace orvane::testing_support {

struct CliRun {
    int exit_status = -1;
    std::string out;
    std::string err;
};

// Runs orvane-cli with `arguments` in this process's environment, with
// `input` (at most a pipe's buffer, 64 KiB) on its standard input.
inline CliRun run_cli(const std::vector<std::string>& arguments, const std::string& input = {}) {
    int in_pipe[2];
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) {
        return {};
    }
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(in_pipe[0], STDIN_FILENO);
        ::close(in_pipe[1]);
        ::dup2(out_pipe[1], STDOUT_FILENO);
        ::dup2(err_pipe[1], STDERR_FILENO);
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        std::vector<char*> argv{const_cast<char*>(ORVANE_CLI_PATH)};
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(ORVANE_CLI_PATH, argv.data());
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (!input.empty()) {
        // A short write shows up as the child's complaint about its input.
        [[maybe_unused]] const ssize_t written = ::write(in_pipe[1], input.data(), input.size());
    }
    ::close(in_pipe[1]);
    CliRun run;
    // Standard error stays small, so reading the two pipes one after the other cannot block.
    auto drain = [](int fd, std::string& into) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
    };
    drain(out_pipe[0], run.out);
    drain(err_pipe[0], run.err);
    int status = 0;
    ::waitpid(child, &status, 0);
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace orvane::testing_support
