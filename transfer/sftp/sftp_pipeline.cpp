#include "transfer/sftp/sftp_pipeline.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <utility>

#include "transfer/net/socket.hpp"

namespace orvane::transfer::sftp {

namespace {

// What one request costs in the window besides its file data: length, type,
// request id, the handle (at most 256 bytes), offset and data length.
constexpr std::size_t kRequestOverhead = 4 + 1 + 4 + 4 + 256 + 8 + 4;
// libssh2 cuts the data of a write into requests of at most this much.
constexpr std::size_t kWriteRequestData = 30000;

// The session in non-blocking mode for the object's lifetime.
class NonBlocking {
  public:
    explicit NonBlocking(LIBSSH2_SESSION* session) : session_(session) {
        libssh2_session_set_blocking(session_, 0);
    }
    NonBlocking(const NonBlocking&) = delete;
    NonBlocking& operator=(const NonBlocking&) = delete;
    ~NonBlocking() { libssh2_session_set_blocking(session_, 1); }

  private:
    LIBSSH2_SESSION* session_;
};

// Runs libssh2 calls of a non-blocking session, waiting on its socket in
// between, each wait limited on its own.
class Driver {
  public:
    Driver(LIBSSH2_SESSION* session, int fd, std::chrono::milliseconds limit)
        : session_(session), fd_(fd), limit_(limit) {}

    // Calls `step` again while libssh2 is still sending its request: a
    // request that went out in part must be finished by the same call before
    // another request starts. EAGAIN then means "sent, answer pending".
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

    // Calls `step` until it has its answer.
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

  private:
    bool sending() const {
        return (libssh2_session_block_directions(session_) & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0;
    }

    bool wait() const {
        const int directions = libssh2_session_block_directions(session_);
        short events = 0;
        if ((directions & LIBSSH2_SESSION_BLOCK_INBOUND) != 0) {
            events |= POLLIN;
        }
        if ((directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0) {
            events |= POLLOUT;
        }
        return wait_ready(fd_, events != 0 ? events : POLLIN, limit_).has_value();
    }

    LIBSSH2_SESSION* session_;
    int fd_;
    std::chrono::milliseconds limit_;
};

// An error after which the connection cannot be trusted: anything but an
// answer of the server.
bool connection_failure(long long rc) {
    return rc < 0 && rc != LIBSSH2_ERROR_EAGAIN && rc != LIBSSH2_ERROR_SFTP_PROTOCOL;
}

// The failure of error `rc`. When our own wait ran out, the session's last
// message belongs to another call and is left out.
Failure failure_of(LIBSSH2_SESSION* session, int rc) {
    return ssh_failure(rc == LIBSSH2_ERROR_TIMEOUT ? nullptr : session, rc);
}

}  // namespace

SftpPipeline::~SftpPipeline() {
    closing_.reset();  // blocking: the close's answer is read, or the dead socket fails it
}

bool SftpPipeline::window_takes(LIBSSH2_SFTP* sftp, std::size_t rest) {
    const std::size_t requests = (rest + kWriteRequestData - 1) / kWriteRequestData + 1;
    const unsigned long window =
        libssh2_channel_window_write_ex(libssh2_sftp_get_channel(sftp), nullptr);
    return window >= rest + requests * kRequestOverhead;
}

std::expected<SftpHandlePtr, Failure> SftpPipeline::open_for_writing(LIBSSH2_SFTP* sftp,
                                                                     const std::string& path) {
    SftpHandlePtr opened;
    int rc = 0;
    {
        NonBlocking non_blocking(session_);
        Driver driver(session_, fd_, limit_);
        auto open_step = [&] {
            opened.reset(
                libssh2_sftp_open_ex(sftp, path.data(), static_cast<unsigned int>(path.size()),
                                     LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC,
                                     0644, LIBSSH2_SFTP_OPENFILE));
            return opened != nullptr ? 0 : libssh2_session_last_errno(session_);
        };
        rc = driver.issue(open_step);
        int closed = 0;
        if (closing_ && !connection_failure(rc)) {
            closed = driver.complete([&] {
                int close_rc = libssh2_sftp_close_handle(closing_.get());
                if (close_rc != LIBSSH2_ERROR_EAGAIN) {
                    (void)closing_.release();  // freed by libssh2, whatever the answer
                }
                return close_rc;
            });
        }
        if (rc == LIBSSH2_ERROR_EAGAIN && !connection_failure(closed)) {
            rc = driver.complete(open_step);
        }
        if (connection_failure(rc) || connection_failure(closed)) {
            ::shutdown(fd_, SHUT_RDWR);
            if (!connection_failure(rc)) {
                rc = closed;
                opened.reset();
            }
        }
    }
    closing_.reset();
    if (opened == nullptr) {
        return std::unexpected(failure_of(session_, rc));
    }
    return opened;
}

WriteEnd SftpPipeline::finish_writing(LIBSSH2_SFTP_HANDLE* file, std::span<const std::byte> rest) {
    WriteEnd result;
    NonBlocking non_blocking(session_);
    Driver driver(session_, fd_, limit_);

    std::size_t done = 0;
    auto write_step = [&] {
        return libssh2_sftp_write(file, reinterpret_cast<const char*>(rest.data() + done),
                                  rest.size() - done);
    };
    auto write_until = [&](auto run) {
        ssize_t rc = 0;
        while (done < rest.size()) {
            rc = run(write_step);
            if (rc <= 0) {
                return rc;
            }
            done += static_cast<std::size_t>(rc);
        }
        return rc;
    };
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    auto stat_step = [&] { return libssh2_sftp_fstat_ex(file, &attributes, 0); };

    // Every write request goes out; libssh2 then waits for the first answer.
    ssize_t written = write_until([&](auto step) { return driver.issue(step); });
    // No bytes taken and no error: libssh2 could not send the first request whole.
    bool broken = connection_failure(written) || (written == 0 && done < rest.size());
    int stated = LIBSSH2_ERROR_EAGAIN;
    if (!broken) {
        stated = driver.issue(stat_step);
        broken = connection_failure(stated);
    }
    if (!broken && done < rest.size() && written == LIBSSH2_ERROR_EAGAIN) {
        written = write_until([&](auto step) { return driver.complete(step); });
        broken = connection_failure(written) || (written == 0 && done < rest.size());
    }
    if (!broken && stated == LIBSSH2_ERROR_EAGAIN) {
        stated = driver.complete(stat_step);
        broken = connection_failure(stated);
    }

    if (done < rest.size()) {
        result.write_failure =
            written < 0 ? failure_of(session_, static_cast<int>(written))
                        : Failure{Failure::Kind::invalid_reply, "the server accepted no bytes"};
    }
    if (stated == 0) {
        result.attributes = attributes;
    }
    if (broken) {
        ::shutdown(fd_, SHUT_RDWR);
    }
    return result;
}

void SftpPipeline::close_later(SftpHandlePtr file) {
    settle();
    NonBlocking non_blocking(session_);
    Driver driver(session_, fd_, limit_);
    int rc = driver.issue([&] { return libssh2_sftp_close_handle(file.get()); });
    if (rc == LIBSSH2_ERROR_EAGAIN) {
        closing_ = std::move(file);
        return;
    }
    (void)file.release();  // freed by libssh2, whatever the answer
    if (connection_failure(rc)) {
        ::shutdown(fd_, SHUT_RDWR);
    }
}

void SftpPipeline::settle() {
    if (!closing_) {
        return;
    }
    int rc = 0;
    {
        NonBlocking non_blocking(session_);
        Driver driver(session_, fd_, limit_);
        rc = driver.complete([&] {
            int close_rc = libssh2_sftp_close_handle(closing_.get());
            if (close_rc != LIBSSH2_ERROR_EAGAIN) {
                (void)closing_.release();  // freed by libssh2, whatever the answer
            }
            return close_rc;
        });
        if (connection_failure(rc)) {
            ::shutdown(fd_, SHUT_RDWR);
        }
    }
    closing_.reset();  // only after a wait ran out: freed in blocking mode, on the cut socket
}

}  // namespace orvane::transfer::sftp
