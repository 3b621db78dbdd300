#pragma once

#include <sys/socket.h>

#include "common/stop.hpp"

namespace orvane::transfer {

// Shuts a socket down, so that a wait on it (a reply, a handshake, a blocked
// write) ends at once instead of running out its limit.
struct ShutdownSocket {
    int fd;
    void operator()() const noexcept { ::shutdown(fd, SHUT_RDWR); }
};

// While it lives, a stop request shuts `fd` down (at once when the stop was
// requested before). The socket must stay open at least as long as this
// object: its destructor waits for a shutdown already under way.
using ShutdownOnStop = orvane::StopCallback;

}  // namespace orvane::transfer
