/*
 * Turns SIGINT and SIGTERM into an ordinary function call and a pollable descriptor. The handler
 * only writes a byte to a pipe; a watcher thread reads it, marks the stop, makes the second pipe
 * readable and runs the registered action.
 */
#include "tools/cli/signal_stop.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "common/platform.hpp"

namespace orvane::cli {

SignalStop::SignalStop() {
    auto ends = platform::open_pipe();
    auto stopped = platform::open_pipe();
    if (!ends || !stopped) {
        return;
    }
    read_fd_ = std::move(ends->first);
    write_fd_ = std::move(ends->second);
    stopped_read_ = std::move(stopped->first);
    stopped_write_ = std::move(stopped->second);
    // The handler has no object to work with and finds the pipe here, so this must be set before
    // the handlers are installed.
    write_end_.store(write_fd_.get());
    struct sigaction action {};
    action.sa_handler = &SignalStop::on_signal;
    // SA_RESETHAND restores the default after one delivery, so a second Ctrl-C ends the process
    // even if the stop hangs.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    watcher_ = std::thread([this] { watch(); });
}

SignalStop::~SignalStop() {
    if (!write_fd_) {
        return;
    }
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    // The handler is cut off from the pipe before 'q' is sent; join then waits for an action still
    // running.
    write_end_.store(-1);
    const char done = 'q';
    (void)!::write(write_fd_.get(), &done, 1);
    watcher_.join();
}

void SignalStop::on_stop(std::function<void()> action) {
    std::unique_lock lock(mutex_);
    // Checked under the mutex that watch() holds when it takes the action, so a signal arriving
    // during registration is not lost. After a signal the action runs on the caller's thread.
    if (signalled_.load()) {
        lock.unlock();
        action();
        return;
    }
    action_ = std::move(action);
}

void SignalStop::on_signal(int) {
    // The interrupted code may be about to read errno, which write can change.
    const int saved = errno;
    const int fd = write_end_.load();
    if (fd >= 0) {
        const char stop = 's';
        (void)!::write(fd, &stop, 1);
    }
    errno = saved;
}

void SignalStop::watch() {
    char byte = 0;
    while (::read(read_fd_.get(), &byte, 1) == 1 || errno == EINTR) {
        if (byte == 'q') {
            return;
        }
        if (byte != 's') {
            continue;
        }
        std::function<void()> action;
        {
            std::lock_guard lock(mutex_);
            // A later signal, such as SIGTERM after SIGINT, does not run the action again.
            if (signalled_.exchange(true)) {
                continue;
            }
            action = std::move(action_);
        }
        (void)!::write(stopped_write_.get(), &byte, 1);
        if (action) {
            action();
        }
    }
}

}  // namespace orvane::cli
