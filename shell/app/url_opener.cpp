/*
 * Runs an external program through posix_spawnp and blocks in waitpid until that child has ended,
 * which also reaps it.
 */
#include "shell/app/url_opener.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <vector>

extern char** environ;

namespace orvane::app {

bool open_url_with(const std::string& program, const std::string& url) {
    std::string program_arg = program;
    std::string url_arg = url;
    // argv needs writable char pointers and a closing null, hence the local copies.
    std::vector<char*> argv{program_arg.data(), url_arg.data(), nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    // A signal may interrupt the wait, which is then repeated.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace orvane::app
