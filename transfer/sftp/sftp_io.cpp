#include "transfer/sftp/sftp_io.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "transfer/net/socket.hpp"

namespace orvane::transfer::sftp {

namespace {

// What one request costs in the window besides its file data: length, type,
// request id, the handle (at most 256 bytes), offset and data length.
constexpr std::size_t kRequestOverhead = 4 + 1 + 4 + 4 + 256 + 8 + 4;
// libssh2 cuts the data of a write into requests of at most this much.
constexpr std::size_t kWriteRequestData = 30000;

// The session's receive while a deadline is set (its abstract pointer
// holds the deadline): the socket's bytes until then, none afterwards.
LIBSSH2_RECV_FUNC(receive_until_deadline) {
    const auto* deadline = static_cast<const SshIo::Clock::time_point*>(*abstract);
    if (deadline != nullptr && SshIo::Clock::now() >= *deadline) {
        return -EAGAIN;
    }
    const ssize_t got = ::recv(socket, buffer, length, flags);
    return got < 0 ? -errno : got;
}

}  // namespace

SshIo::SshIo(LIBSSH2_SESSION* session, int fd, std::chrono::milliseconds limit)
    : session_(session), fd_(fd), limit_(limit) {
    libssh2_session_set_blocking(session_, 0);
}

bool SshIo::sending() const {
    return (libssh2_session_block_directions(session_) & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0;
}

bool SshIo::wait() const {
    const int directions = libssh2_session_block_directions(session_);
    short events = 0;
    if ((directions & LIBSSH2_SESSION_BLOCK_INBOUND) != 0) {
        events |= POLLIN;
    }
    if ((directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0) {
        events |= POLLOUT;
    }
    auto until = deadline_after(limit_);
    if (deadline_) {
        if (Clock::now() >= *deadline_) {
            return false;
        }
        until = std::min(until, *deadline_);
    }
    return wait_ready(fd_, events != 0 ? events : POLLIN, until).has_value();
}

void SshIo::cut() const {
    ::shutdown(fd_, SHUT_RDWR);
}

void SshIo::close_gently() const {
    ::shutdown(fd_, SHUT_WR);
    const auto until = deadline_after(limit_);
    char dropped[4096];
    while (wait_ready(fd_, POLLIN, until)) {
        const ssize_t got = ::recv(fd_, dropped, sizeof dropped, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
            return;
        }
    }
}

SshIo::Deadline::Deadline(SshIo& io, Clock::time_point deadline) : io_(io), deadline_(deadline) {
    io_.deadline_ = deadline_;
    *libssh2_session_abstract(io_.session_) = &deadline_;
    saved_recv_ = libssh2_session_callback_set(io_.session_, LIBSSH2_CALLBACK_RECV,
                                               reinterpret_cast<void*>(&receive_until_deadline));
}

SshIo::Deadline::~Deadline() {
    libssh2_session_callback_set(io_.session_, LIBSSH2_CALLBACK_RECV, saved_recv_);
    *libssh2_session_abstract(io_.session_) = nullptr;
    io_.deadline_.reset();
}

bool window_takes(LIBSSH2_SFTP* sftp, std::size_t rest) {
    const std::size_t requests = (rest + kWriteRequestData - 1) / kWriteRequestData + 1;
    const unsigned long window =
        libssh2_channel_window_write_ex(libssh2_sftp_get_channel(sftp), nullptr);
    return window >= rest + requests * kRequestOverhead;
}

}  // namespace orvane::transfer::sftp
