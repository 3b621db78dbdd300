/*
 * Runs a socket's bytes either directly or through OpenSSL, the choice resting on whether ssl_ is
 * set. begin_tls sets it, and the handshake must then be driven to its end before file or command
 * bytes are exchanged. Reads and writes first try the operation and poll the socket when it cannot
 * go on, so bytes already held by OpenSSL are not waited for. Failures leave as Failure values of
 * three kinds: timeout, connection_lost and tls. A data connection ends through finish_sending,
 * which drains the peer under one deadline and one byte budget.
 */
#include "transfer/ftp/ftp_stream.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "common/os_error.hpp"
#include "common/platform.hpp"

namespace orvane::transfer {

std::string connection_error(const std::string& description) {
    return fmt::format("Connection error: {}", description);
}

Failure lost_connection(const std::string& description) {
    return Failure{Failure::Kind::connection_lost, connection_error(description)};
}

// A wait that ran out arrives as ETIMEDOUT and keeps its own kind, so callers can tell a silent
// server from a broken connection; the text has the same form for both.
Failure wait_failure(int error_number) {
    return Failure{
        error_number == ETIMEDOUT ? Failure::Kind::timeout : Failure::Kind::connection_lost,
        connection_error(os_error_text(error_number))};
}

Failure secure_failure(const std::string& description) {
    return Failure{Failure::Kind::tls, fmt::format("Secure error: {}", description)};
}

void FtpStream::acknowledge_each_read() {
    // The flag covers later reads, while the direct call covers the reply that may arrive before
    // the first of them.
    acknowledge_at_once_ = true;
    after_read();
}

void FtpStream::after_read() const {
    if (acknowledge_at_once_) {
        platform::acknowledge_at_once(fd_.get());
    }
}

std::expected<void, Failure> FtpStream::begin_tls(TlsClient& tls, const std::string& host,
                                                  bool resume) {
    // `resume` is passed as new_connection's `data`, so besides offering the stored session it
    // also turns on read-ahead and marks the connection as a data connection.
    auto ssl = tls.new_connection(fd_.get(), host, resume);
    if (!ssl) {
        return std::unexpected(secure_failure(ssl.error()));
    }
    // From here on reads and writes take the TLS path. On the error return above, ssl_ is
    // untouched and the stream stays as it was.
    ssl_ = std::move(*ssl);
    SSL_set_connect_state(ssl_.get());
    return {};
}

std::expected<FtpStream::HandshakeState, Failure> FtpStream::continue_handshake() {
    // SSL_get_error looks at the thread's error queue as well as the result, so an entry left by
    // an earlier call could make a plain "wants more" look like a failure. errno is cleared for
    // the same reason.
    ERR_clear_error();
    errno = 0;
    int result = SSL_do_handshake(ssl_.get());
    if (result == 1) {
        return HandshakeState::done;
    }
    switch (SSL_get_error(ssl_.get(), result)) {
        case SSL_ERROR_WANT_READ:
            return HandshakeState::wants_read;
        case SSL_ERROR_WANT_WRITE:
            return HandshakeState::wants_write;
        default:
            return std::unexpected(secure_failure(tls_error_text(ssl_.get(), result)));
    }
}

namespace {

// Keeps a copy of what a socket BIO reads, while it lives.
class ReadRecorder {
  public:
    // Hooks the BIO beneath TLS, so the bytes are seen raw, before OpenSSL parses or rejects them.
    // A null `kept` leaves bio_ null and turns the whole object into a no-op.
    ReadRecorder(SSL* ssl, std::string* kept) : bio_(kept ? SSL_get_rbio(ssl) : nullptr) {
        if (bio_ != nullptr) {
            BIO_set_callback_arg(bio_, reinterpret_cast<char*>(kept));
            BIO_set_callback_ex(bio_, &ReadRecorder::on_bio);
        }
    }
    ~ReadRecorder() {
        // The BIO belongs to the SSL object and outlives the recorder. Without this, later reads
        // would still append to the caller's string.
        if (bio_ != nullptr) {
            BIO_set_callback_ex(bio_, nullptr);
            BIO_set_callback_arg(bio_, nullptr);
        }
    }
    ReadRecorder(const ReadRecorder&) = delete;
    ReadRecorder& operator=(const ReadRecorder&) = delete;

  private:
    static long on_bio(BIO* bio, int operation, const char* data, std::size_t, int, long,
                       int result, std::size_t* processed) {
        // The callback runs before and after each operation; bytes exist only on the return from a
        // read that succeeded, and `processed` then holds their number.
        if (operation == (BIO_CB_READ | BIO_CB_RETURN) && result > 0 && processed != nullptr) {
            auto* kept = reinterpret_cast<std::string*>(BIO_get_callback_arg(bio));
            // Unsigned subtraction, so `kept` must not start out above the limit. With 65,000
            // bytes kept, room is 536, and a read of 1,000 adds just its first 536.
            const std::size_t room = FtpStream::kMaxHandshakeKept - kept->size();
            kept->append(data, std::min(*processed, room));
        }
        // OpenSSL takes the callback's return value as the operation's result, so it must be
        // passed on unchanged.
        return result;
    }

    BIO* bio_;
};

}  // namespace

std::expected<void, Failure> FtpStream::handshake(std::string* received) {
    const ReadRecorder recorder(ssl_.get(), received);
    // Fixed once, before the loop: all rounds share one limit, and a server that trickles bytes
    // cannot extend it.
    const Deadline deadline = deadline_after(wait_limit_);
    for (;;) {
        auto state = continue_handshake();
        if (!state) {
            return std::unexpected(state.error());
        }
        if (*state == HandshakeState::done) {
            return {};
        }
        short events = *state == HandshakeState::wants_read ? POLLIN : POLLOUT;
        if (auto ready = wait_ready(fd_.get(), events, deadline); !ready) {
            return std::unexpected(wait_failure(ready.error()));
        }
    }
}

bool FtpStream::has_buffered_input() const {
    // Decrypted bytes no longer show up in a poll of the socket, so a caller that polls must ask
    // here first.
    return ssl_ && SSL_pending(ssl_.get()) > 0;
}

// Three outcomes: a count, 0 when the peer ended its side, or nothing when the read should be
// tried again later.
std::expected<std::optional<std::size_t>, Failure> FtpStream::read_once(std::span<char> buffer) {
    if (!ssl_) {
        ssize_t n = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
        after_read();
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            return std::nullopt;
        }
        return std::unexpected(lost_connection(last_os_error_text()));
    }
    ERR_clear_error();
    errno = 0;
    std::size_t got = 0;
    int result = SSL_read_ex(ssl_.get(), buffer.data(), buffer.size(), &got);
    after_read();
    if (result == 1) {
        return got;
    }
    switch (SSL_get_error(ssl_.get(), result)) {
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
            return std::nullopt;
        case SSL_ERROR_ZERO_RETURN:
            return std::size_t{0};
        // With errno still 0 the connection ended without a close_notify; this is reported as 0,
        // just like an orderly end.
        case SSL_ERROR_SYSCALL:
            if (errno != 0) {
                return std::unexpected(lost_connection(last_os_error_text()));
            }
            return std::size_t{0};
        default:
            return std::unexpected(secure_failure(tls_error_text(ssl_.get(), result)));
    }
}

std::expected<std::size_t, Failure> FtpStream::read_some(std::span<char> buffer,
                                                         Deadline deadline) {
    for (;;) {
        auto got = read_once(buffer);
        if (!got) {
            return std::unexpected(got.error());
        }
        if (*got) {
            return **got;
        }
        // An interrupted read also comes through here, and `deadline` is absolute, so retries do
        // not lengthen the wait.
        if (auto ready = wait_ready(fd_.get(), POLLIN, deadline); !ready) {
            return std::unexpected(wait_failure(ready.error()));
        }
    }
}

std::expected<std::optional<std::size_t>, Failure> FtpStream::read_available(
    std::span<char> buffer) {
    if (!ssl_) {
        // MSG_DONTWAIT keeps this one call from blocking, whatever mode the socket is in.
        ssize_t n = ::recv(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        after_read();
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            return std::nullopt;
        }
        return std::unexpected(lost_connection(last_os_error_text()));
    }
    return read_once(buffer);  // the socket is non-blocking: never waits
}

std::expected<void, Failure> FtpStream::write_all(std::span<const char> bytes) {
    while (!bytes.empty()) {
        short wait_for = POLLOUT;
        if (!ssl_) {
            ssize_t n = platform::send_without_sigpipe(fd_.get(), bytes.data(), bytes.size());
            if (n >= 0) {
                // A partial send moves the span on: after 4,000 of 10,000 bytes, the next round
                // offers the remaining 6,000.
                bytes = bytes.subspan(static_cast<std::size_t>(n));
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return std::unexpected(lost_connection(last_os_error_text()));
            }
        } else {
            ERR_clear_error();
            errno = 0;
            std::size_t written = 0;
            // After a "wants" result OpenSSL expects the same write to be repeated. `bytes`
            // changes only on success, so the next round does that.
            int result = SSL_write_ex(ssl_.get(), bytes.data(), bytes.size(), &written);
            if (result == 1) {
                bytes = bytes.subspan(written);
                continue;
            }
            switch (SSL_get_error(ssl_.get(), result)) {
                case SSL_ERROR_WANT_WRITE:
                    break;
                // TLS may need something from the peer before it can write; polling for POLLOUT
                // would then return at once and spin.
                case SSL_ERROR_WANT_READ:
                    wait_for = POLLIN;
                    break;
                case SSL_ERROR_SYSCALL:
                    return std::unexpected(lost_connection(
                        errno != 0 ? last_os_error_text() : std::string(kClosedByServer)));
                default:
                    return std::unexpected(secure_failure(tls_error_text(ssl_.get(), result)));
            }
        }
        // Each wait gets the full limit anew, so it bounds a stall and not the whole transfer,
        // which may take far longer while bytes keep moving.
        if (auto ready = wait_ready(fd_.get(), wait_for, wait_limit_); !ready) {
            return std::unexpected(wait_failure(ready.error()));
        }
    }
    return {};
}

void FtpStream::close_notify() {
    if (ssl_) {
        ERR_clear_error();
        SSL_shutdown(ssl_.get());
        // The result of SSL_shutdown is ignored, so whatever it queued is dropped before it can
        // colour a later SSL_get_error.
        ERR_clear_error();
    }
}

std::expected<bool, Failure> FtpStream::read_to_end(Deadline deadline, std::size_t& budget) {
    char sink[4096];
    while (budget > 0) {
        // The read never asks for more than the budget: with 5,000 left, a full first read takes
        // 4,096 and the next asks for at most 904. A budget of 0 returns false without reading.
        auto got = read_some(std::span(sink, std::min(sizeof sink, budget)), deadline);
        if (!got) {
            return std::unexpected(got.error());
        }
        if (*got == 0) {
            return true;
        }
        budget -= *got;
    }
    return false;
}

std::expected<bool, Failure> FtpStream::read_until_closed(Deadline deadline, std::size_t& budget) {
    char sink[4096];
    while (budget > 0) {
        // Bypasses OpenSSL and drops raw bytes, so the TLS stream cannot be read any further
        // afterwards.
        ssize_t n = ::recv(fd_.get(), sink, std::min(sizeof sink, budget), MSG_DONTWAIT);
        if (n == 0) {
            return true;
        }
        if (n > 0) {
            budget -= static_cast<std::size_t>(n);
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return std::unexpected(lost_connection(last_os_error_text()));
        }
        if (auto ready = wait_ready(fd_.get(), POLLIN, deadline); !ready) {
            return std::unexpected(wait_failure(ready.error()));
        }
    }
    return false;
}

void FtpStream::read_plain_line(std::string& text, std::size_t cap, Deadline deadline) {
    char chunk[4096];
    // `text` may already hold bytes, which count towards both the cap and the search for a line
    // end. More than one line may be appended, since a chunk is kept whole.
    while (text.size() < cap && text.find('\n') == std::string::npos) {
        ssize_t n =
            ::recv(fd_.get(), chunk, std::min(sizeof chunk, cap - text.size()), MSG_DONTWAIT);
        if (n > 0) {
            text.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        // The order matters: the wait happens only when recv merely had nothing yet. Errors are
        // not reported; the caller gets whatever was collected.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) ||
            !wait_ready(fd_.get(), POLLIN, deadline)) {
            return;
        }
    }
}

void FtpStream::finish_sending() {
    // With a wait limit of 30 s this gives 5 s; with 500 ms, it gives 500 ms, and the grace below
    // is then cut to that as well.
    const Deadline deadline = deadline_after(std::min(kDrainTime, wait_limit_));
    std::size_t budget = kDrainBytes;
    if (ssl_) {
        // The server ends the file on our close_notify alone and closes the
        // connection itself, so the TIME-WAIT state stays on its side (see
        // the header). Its own close_notify comes first, then the TCP close.
        close_notify();
        const Deadline grace = std::min(deadline, deadline_after(kServerCloseGrace));
        // `budget` goes by reference through all the drains, so together they read at most
        // kDrainBytes.
        auto tls_closed = read_to_end(grace, budget);
        if (tls_closed && *tls_closed) {
            auto closed = read_until_closed(grace, budget);
            if (closed && *closed) {
                ERR_clear_error();
                return;
            }
        }
        ERR_clear_error();
        // A grace that ran out before the server's close_notify is a failed read too and returns
        // here, without a half-close. The code below is reached when the close_notify came but the
        // TCP close did not, or when the budget ran out; in the latter case the last drain returns
        // at once.
        if (!tls_closed) {
            return;  // the connection failed: nothing more to say on it
        }
    }
    // Plain FTP ends the file with the end of our sending side. The server
    // closes its side once it has read everything.
    ::shutdown(fd_.get(), SHUT_WR);
    (void)read_until_closed(deadline, budget);
}

}  // namespace orvane::transfer
