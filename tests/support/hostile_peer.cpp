/*
 * Runs a scripted server on one background thread: it accepts a client, wraps the socket in a
 * connection object and passes that to a handler, which sends the replies. The sockets do not
 * block; a call that cannot go on polls in short slices and checks the peer's budget and stop flag
 * between them, so the destructor can end a handler midway. Control and data connections share
 * that budget and one TLS context. The FTP helpers lead a client through login to PASV and STOR,
 * and the scenarios at the end use them or write to the connection directly.
 */
#include "tests/support/hostile_peer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <vector>

#include "tests/support/scripted_ftp_server.hpp"
#include "tests/support/transfer_test_support.hpp"

namespace orvane::testing {

namespace {

// Longest single poll, and so roughly how late a waiting call notices that the peer is stopping or
// its budget is spent.
constexpr int kStepMs = 20;

// Gives a non-blocking socket, which the send and read loops rely on to fall back to wait(), or -1
// once the budget is gone. A failed accept, such as a client that left the queue, just polls
// again.
int accept_until(HostilePeer& peer, int listener) {
    while (peer.budget_left()) {
        pollfd entry{listener, POLLIN, 0};
        if (::poll(&entry, 1, kStepMs) > 0) {
            int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                return fd;
            }
        }
    }
    return -1;
}

}  // namespace

PeerConnection::PeerConnection(HostilePeer& peer, int fd) : peer_(peer), fd_(fd) {}

// The SSL object does not own the descriptor given to SSL_set_fd, so both are released here. No
// TLS close message is sent first; the client just sees the socket close.
PeerConnection::~PeerConnection() {
    if (ssl_ != nullptr) {
        SSL_free(ssl_);
    }
    ::close(fd_);
}

bool PeerConnection::alive() const {
    return peer_.budget_left();
}

// True means that poll reported something, which may also be a hang-up or an error; the read or
// write that follows finds out which.
bool PeerConnection::wait(short events) {
    while (alive()) {
        pollfd entry{fd_, events, 0};
        int n = ::poll(&entry, 1, kStepMs);
        if (n > 0) {
            return true;
        }
        if (n < 0 && errno != EINTR) {
            return false;
        }
    }
    return false;
}

// Loops because a write may take only part of the data. The budget is checked before each write
// and the count raised after it, so the last write can pass max_bytes by its own size. Under TLS
// the count covers the plain text, not the record overhead.
bool PeerConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        if (!alive()) {
            return false;
        }
        ssize_t n;
        if (ssl_ != nullptr) {
            std::size_t written = 0;
            int rc = SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written);
            if (rc == 1) {
                n = static_cast<ssize_t>(written);
            } else {
                int error = SSL_get_error(ssl_, rc);
                if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ) {
                    return false;
                }
                // A TLS write may first need to read from the client, so the direction to wait for
                // comes from the error. The retry passes the same buffer and length, as OpenSSL
                // expects.
                if (!wait(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT)) {
                    return false;
                }
                continue;
            }
        } else {
            n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno != EAGAIN && errno != EINTR) {
                    return false;
                }
                if (!wait(POLLOUT)) {
                    return false;
                }
                continue;
            }
        }
        peer_.count_sent(static_cast<std::uint64_t>(n));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool PeerConnection::send_repeated(char fill, std::uint64_t count) {
    const std::string block(64 * 1024, fill);
    while (count > 0) {
        std::size_t now = static_cast<std::size_t>(std::min<std::uint64_t>(count, block.size()));
        if (!send(std::string_view(block.data(), now))) {
            return false;
        }
        count -= now;
    }
    return true;
}

std::optional<std::string> PeerConnection::read_line() {
    for (;;) {
        // One read can bring several lines, so the buffer is searched before the socket is
        // touched: "A\r\nB\r\n" returns "A" and leaves "B\r\n" for the next call.
        if (auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            return line;
        }
        char buffer[4096];
        ssize_t n;
        if (ssl_ != nullptr) {
            std::size_t got = 0;
            int rc = SSL_read_ex(ssl_, buffer, sizeof buffer, &got);
            if (rc == 1) {
                n = static_cast<ssize_t>(got);
            } else {
                int error = SSL_get_error(ssl_, rc);
                if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
                    return std::nullopt;
                }
                if (!wait(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT)) {
                    return std::nullopt;
                }
                continue;
            }
        } else {
            n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                if (!wait(POLLIN)) {
                    return std::nullopt;
                }
                continue;
            }
            // Zero means the client closed; a last line without its newline stays in the buffer
            // and is not returned.
            if (n <= 0) {
                return std::nullopt;
            }
        }
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

bool PeerConnection::start_tls() {
    ssl_ = SSL_new(peer_.tls_context());
    if (ssl_ == nullptr || SSL_set_fd(ssl_, fd_) != 1) {
        return false;
    }
    // Text read before the handshake must not be mistaken for decrypted input.
    pending_.clear();
    for (;;) {
        int rc = SSL_accept(ssl_);
        if (rc == 1) {
            return true;
        }
        int error = SSL_get_error(ssl_, rc);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            // OpenSSL's error queue belongs to the thread, which also serves the next connections;
            // a leftover entry could make a later SSL_get_error report a failure that did not
            // happen.
            ERR_clear_error();
            return false;
        }
        if (!wait(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT)) {
            return false;
        }
    }
}

// Reads the raw socket even after start_tls(), so TLS records are dropped undecrypted and get no
// reply.
void PeerConnection::hold() {
    char buffer[65536];
    while (wait(POLLIN)) {
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            return;
        }
    }
}

// A close also wakes the poll, but then the peek returns 0 and the result is false.
bool PeerConnection::await_input() {
    char byte = 0;
    return wait(POLLIN) && ::recv(fd_, &byte, 1, MSG_PEEK) == 1;
}

void PeerConnection::reset() {
    // Lingering switched on with zero seconds makes close() drop unsent data and send RST. Nothing
    // happens until the destructor closes the socket.
    linger abort{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

HostilePeer::HostilePeer(Handler handler, PeerLimits limits)
    : handler_(std::move(handler)), limits_(limits), started_(std::chrono::steady_clock::now()) {
    // The listener is opened before the thread starts, so serve() finds it ready and port() can be
    // used as soon as the constructor returns.
    listener_ = listen_on_loopback(port_);
    thread_ = std::thread([this] { serve(); });
}

HostilePeer::~HostilePeer() {
    // The flag comes first so that waiting calls give up, and the join precedes the cleanup
    // because the thread still uses the listeners and the TLS context.
    stopping_ = true;
    thread_.join();
    ::close(listener_);
    if (data_listener_ >= 0) {
        ::close(data_listener_);
    }
    if (tls_ != nullptr) {
        SSL_CTX_free(tls_);
    }
}

bool HostilePeer::out_of_time() const {
    return std::chrono::steady_clock::now() - started_ > limits_.lifetime;
}

void HostilePeer::serve() {
    // TLS writes to a client that hung up raise SIGPIPE on this thread only.
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    // While blocked, the signal stays pending and the write fails with EPIPE, which send() turns
    // into false.
    pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
    while (budget_left()) {
        int fd = accept_until(*this, listener_);
        if (fd < 0) {
            return;
        }
        {
            // The inner scope closes the connection before it is counted, so whoever sees the new
            // count knows the socket is already closed.
            PeerConnection connection(*this, fd);
            handler_(*this, connection);
        }
        ++finished_;
    }
}

// Replaces the previous data listener, so clients still queued on the old port are lost.
std::uint16_t HostilePeer::open_data_port() {
    if (data_listener_ >= 0) {
        ::close(data_listener_);
    }
    std::uint16_t port = 0;
    data_listener_ = listen_on_loopback(port);
    return port;
}

// Call open_data_port() first: poll ignores a negative descriptor, so without a listener this
// waits until the budget is spent and returns null.
std::unique_ptr<PeerConnection> HostilePeer::accept_data() {
    int fd = accept_until(*this, data_listener_);
    if (fd < 0) {
        return nullptr;
    }
    return std::make_unique<PeerConnection>(*this, fd);
}

SSL_CTX* HostilePeer::tls_context() {
    // Built at the first handshake and kept for later ones, so plain-text scenarios never load the
    // certificate.
    if (tls_ == nullptr) {
        auto servers = test_servers();
        tls_ = SSL_CTX_new(TLS_server_method());
        if (SSL_CTX_use_certificate_chain_file(tls_, servers["ORVANE_TEST_SERVER_CERT"].c_str()) !=
                1 ||
            SSL_CTX_use_PrivateKey_file(tls_, servers["ORVANE_TEST_SERVER_KEY"].c_str(),
                                        SSL_FILETYPE_PEM) != 1) {
            throw std::runtime_error("hostile peer: the test certificate cannot be loaded");
        }
        // OpenSSL ties resumable sessions to this identifier. Subtracting one leaves out the
        // terminating zero, giving 7 bytes.
        const unsigned char context[] = "hostile";
        SSL_CTX_set_session_id_context(tls_, context, sizeof context - 1);
    }
    return tls_;
}

std::optional<std::string> ftp_until_transfer(PeerConnection& connection, bool tls) {
    if (!connection.send("220 hostile peer\r\n")) {
        return std::nullopt;
    }
    while (auto line = connection.read_line()) {
        // Without a space, find() gives npos and substr() takes the whole line, so "TYPE I" yields
        // "TYPE" and "PASV" stays "PASV". The comparison is case-sensitive.
        std::string verb = line->substr(0, line->find(' '));
        std::string answer;
        if (verb == "AUTH" && tls) {
            // The 234 reply has to leave in plain text before the handshake; from then on the same
            // loop talks over TLS. When `tls` is false, AUTH counts as an unknown verb and is
            // returned to the caller.
            if (!connection.send("234 Go ahead\r\n") || !connection.start_tls()) {
                return std::nullopt;
            }
            continue;
        }
        if (verb == "PBSZ" || verb == "PROT" || verb == "TYPE") {
            answer = "200 Ok";
        } else if (verb == "USER") {
            answer = "331 Password please";
        } else if (verb == "PASS") {
            answer = "230 Logged in";
        } else if (verb == "CWD") {
            answer = "250 Directory changed";
        } else if (verb == "MKD") {
            answer = "257 Created";
        } else {
            return line;
        }
        if (!connection.send(answer + "\r\n")) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

bool ftp_passive(HostilePeer& peer, PeerConnection& connection) {
    // The port is listening before the reply names it, so the client can connect at once. It is
    // sent as two bytes: 50000 becomes 195,80, as 195 * 256 + 80 = 50000.
    std::uint16_t port = peer.open_data_port();
    return connection.send("227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) +
                           "," + std::to_string(port % 256) + ").\r\n");
}

namespace {

constexpr std::uint64_t k64MiB = std::uint64_t{64} << 20;

// PASV, then the STOR that follows it: the data connection is accepted.
std::unique_ptr<PeerConnection> ftp_store_connection(HostilePeer& peer, PeerConnection& control,
                                                     bool tls) {
    // Gives null if the client sends other commands than PASV and STOR here. STOR is left
    // unanswered and the data connection is still plain; the 150 reply and any handshake are up to
    // the scenario.
    auto verb = ftp_until_transfer(control, tls);
    if (!verb || !verb->starts_with("PASV") || !ftp_passive(peer, control)) {
        return nullptr;
    }
    auto stor = control.read_line();
    if (!stor || !stor->starts_with("STOR")) {
        return nullptr;
    }
    return peer.accept_data();
}

}  // namespace

// The handlers capture nothing, so they can outlive `name`. An unknown name gives nullopt.
std::optional<HostilePeer::Handler> hostile_scenario(std::string_view name) {
    if (name == "long-line") {
        // 64 MiB of a greeting that never ends its line.
        return [](HostilePeer&, PeerConnection& c) {
            if (c.send("220 ")) {
                c.send_repeated('x', k64MiB);
            }
            // Keeps the socket open after the flood, so the client has to end the session itself
            // instead of being saved by a close.
            c.hold();
        };
    }
    if (name == "continuation") {
        // 64 MiB of "220-" continuation lines, never the closing "220 " line.
        return [](HostilePeer&, PeerConnection& c) {
            std::string lines;
            for (int i = 0; i < 1024; ++i) {
                // Each line has 4 + 60 + 2 = 66 bytes, so one send carries 67584 bytes and the
                // loop below stops after 993 sends, just past 64 MiB.
                lines += "220-" + std::string(60, 'c') + "\r\n";
            }
            for (std::uint64_t sent = 0; sent < k64MiB && c.send(lines); sent += lines.size()) {
            }
            c.hold();
        };
    }
    if (name == "trickle") {
        // A greeting that never ends, one byte every five seconds.
        return [](HostilePeer&, PeerConnection& c) {
            const std::string text = "220-one byte at a time\r\n";
            for (std::size_t i = 0; c.alive(); ++i) {
                if (!c.send(std::string_view(&text[i % text.size()], 1))) {
                    return;
                }
                // Sleeps in short steps instead of five seconds at once, so that the destructor's
                // join is not held up.
                auto until = std::chrono::steady_clock::now() + 5s;
                while (c.alive() && std::chrono::steady_clock::now() < until) {
                    std::this_thread::sleep_for(20ms);
                }
            }
        };
    }
    if (name == "tls-stall") {
        // FTPS: the STOR reply stops mid-line and the data connection's TLS
        // handshake is never answered.
        return [](HostilePeer& peer, PeerConnection& c) {
            auto data = ftp_store_connection(peer, c, true);
            if (data && c.send("150 Ok to se")) {
                // Takes in the client's handshake bytes and sends nothing back, while `data` keeps
                // the connection open.
                data->hold();
            }
        };
    }
    if (name == "data-flood") {
        // FTPS: the data connection sends without end while the client uploads.
        return [](HostilePeer& peer, PeerConnection& c) {
            auto data = ftp_store_connection(peer, c, true);
            if (data && data->start_tls() && c.send("150 Ok to send data\r\n")) {
                // The largest 64-bit count stands for "no end"; in practice the byte budget, the
                // lifetime or the client's close stops it.
                data->send_repeated('d', ~std::uint64_t{0});
            }
        };
    }
    if (name == "ssh-preamble") {
        // Lines before the SSH version line, without end.
        return [](HostilePeer&, PeerConnection& c) {
            std::string lines;
            for (int i = 0; i < 512; ++i) {
                // 19 + 40 + 2 = 61 bytes a line, none starting with "SSH-", so a client looking
                // for the version line has to keep reading.
                lines += "not yet the banner " + std::string(40, 'p') + "\r\n";
            }
            while (c.send(lines)) {
            }
        };
    }
    return std::nullopt;
}

}  // namespace orvane::testing
