#pragma once

// How every libssh2 call of an SSH session runs: the session is in
// non-blocking mode from the handshake on, a call that would block returns
// at once, and the wait happens here, on the session's socket, each wait
// limited on its own. Several requests can then be in flight together (the
// end of a file with its size query, a close with the next open), and no
// thread is needed to end a wait. Internal to the SFTP session code.

#include <chrono>
#include <cstddef>
#include <optional>

#include "transfer/sftp/sftp_handles.hpp"

namespace orvane::transfer::sftp {

class SshIo {
  public:
    using Clock = std::chrono::steady_clock;

    // Switches `session` to non-blocking mode.
    SshIo(LIBSSH2_SESSION* session, int fd, std::chrono::milliseconds limit);
    SshIo(const SshIo&) = delete;
    SshIo& operator=(const SshIo&) = delete;

    void set_limit(std::chrono::milliseconds limit) { limit_ = limit; }
    std::chrono::milliseconds limit() const { return limit_; }

    // Calls `step` until it returns something other than EAGAIN, waiting on
    // the socket in between. LIBSSH2_ERROR_TIMEOUT when a wait ran out.
    template <class Step>
    auto complete(Step step) -> decltype(step()) {
        for (;;) {
            auto rc = step();
            if (rc != LIBSSH2_ERROR_EAGAIN) {
                return rc;
            }
            if (!wait()) {
                return LIBSSH2_ERROR_TIMEOUT;
            }
        }
    }

    // Calls `step` again only while libssh2 is still sending its request: a
    // request that went out in part must be finished by the same call before
    // another one starts. EAGAIN then means "sent, the answer pending".
    template <class Step>
    auto issue(Step step) -> decltype(step()) {
        for (;;) {
            auto rc = step();
            if (rc != LIBSSH2_ERROR_EAGAIN || !sending()) {
                return rc;
            }
            if (!wait()) {
                return LIBSSH2_ERROR_TIMEOUT;
            }
        }
    }

    // Waits until the socket can move what libssh2 is blocked on, at most
    // the limit (and never past the deadline, while one is set). False when
    // the time ran out.
    bool wait() const;

    // Whether libssh2 holds a packet it has sent only in part.
    bool sending() const;

    // Cuts the connection: every later call fails at once instead of
    // waiting out its limit.
    void cut() const;

    // Ends our side of the connection politely: no more bytes from us, and
    // what the server still sends is read and dropped until it closes its
    // side (at most the limit). Closing a socket with bytes unread would
    // reset the connection, and the server would see its end as an error.
    void close_gently() const;

    // The socket of the session.
    int fd() const { return fd_; }

    // While it lives, every wait ends at `deadline` at the latest, and so do
    // the server's bytes: libssh2 reads the lines a server sends before its
    // version line within one call for as long as they keep coming, so a
    // server that floods lines would never let the handshake return. Past the
    // deadline the socket reads as empty, the call returns, the wait fails.
    class Deadline {
      public:
        Deadline(SshIo& io, Clock::time_point deadline);
        Deadline(const Deadline&) = delete;
        Deadline& operator=(const Deadline&) = delete;
        ~Deadline();
        bool passed() const { return Clock::now() >= deadline_; }

      private:
        SshIo& io_;
        Clock::time_point deadline_;
        void* saved_recv_;
    };

  private:
    LIBSSH2_SESSION* session_;
    int fd_;
    std::chrono::milliseconds limit_;
    std::optional<Clock::time_point> deadline_;
};

// True when the channel's send window takes `rest` bytes of file data as
// write requests plus one small request after them, so that every request
// goes out whole at once.
bool window_takes(LIBSSH2_SFTP* sftp, std::size_t rest);

}  // namespace orvane::transfer::sftp
