#pragma once

// A loopback peer that misbehaves on purpose, for the replies and timings no
// real server gives: endless lines, trickled bytes, TLS handshakes left
// unanswered, data connections that keep sending. Every peer binds 127.0.0.1
// only and is bounded in time and in bytes sent, so a client that fails to
// protect itself still ends the test.

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace orvane::testing {

using namespace std::chrono_literals;

struct PeerLimits {
    std::chrono::milliseconds lifetime = 20s;  // from the peer's start
    std::uint64_t max_bytes = std::uint64_t{256} << 20;
};

class HostilePeer;

// One accepted connection, plain or TLS after start_tls(). Every call gives up
// once the peer is stopping or its lifetime or byte budget is spent.
class PeerConnection {
  public:
    PeerConnection(HostilePeer& peer, int fd);
    ~PeerConnection();
    PeerConnection(const PeerConnection&) = delete;
    PeerConnection& operator=(const PeerConnection&) = delete;

    // False once the client went away or the peer's budget is spent.
    bool send(std::string_view bytes);
    // `count` bytes of `fill`, in large writes.
    bool send_repeated(char fill, std::uint64_t count);
    // One line without its CR LF; nothing when the client closed or time ran out.
    std::optional<std::string> read_line();
    // Server side of a TLS handshake with the test servers' certificate.
    bool start_tls();
    // Reads and drops whatever comes until the client closes or time runs out.
    void hold();
    // Waits until the client sends something (left unread); false when it
    // closed first or time ran out.
    bool await_input();
    // Makes the coming close a reset (RST): the client's next writes fail.
    void reset();
    bool alive() const;

  private:
    bool wait(short events);
    HostilePeer& peer_;
    int fd_;
    SSL* ssl_ = nullptr;
    std::string pending_;
};

// Listens on 127.0.0.1 (a free port) and runs `handler` for each connection,
// one at a time, on its own thread.
class HostilePeer {
  public:
    using Handler = std::function<void(HostilePeer&, PeerConnection&)>;

    explicit HostilePeer(Handler handler, PeerLimits limits = {});
    ~HostilePeer();
    HostilePeer(const HostilePeer&) = delete;
    HostilePeer& operator=(const HostilePeer&) = delete;

    std::uint16_t port() const { return port_; }
    // Bytes the peer has sent so far, over all its connections.
    std::uint64_t bytes_sent() const { return sent_; }
    bool out_of_time() const;
    bool stopping() const { return stopping_; }
    // How many connections the handler has finished.
    int finished_connections() const { return finished_; }

    // A second listener (an FTP data port): its port, and one accepted connection.
    std::uint16_t open_data_port();
    std::unique_ptr<PeerConnection> accept_data();

    SSL_CTX* tls_context();
    void count_sent(std::uint64_t bytes) { sent_ += bytes; }
    bool budget_left() const { return sent_ < limits_.max_bytes && !out_of_time() && !stopping_; }

  private:
    void serve();

    Handler handler_;
    PeerLimits limits_;
    std::chrono::steady_clock::time_point started_;
    int listener_ = -1;
    int data_listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> sent_{0};
    std::atomic<int> finished_{0};
    SSL_CTX* tls_ = nullptr;
    std::thread thread_;
};

// The usual FTP exchange up to a logged-in session in binary mode: greeting,
// AUTH TLS with PBSZ and PROT when `tls`, USER, PASS, TYPE. Then CWD and MKD
// are answered until a command with another verb arrives, which is returned.
std::optional<std::string> ftp_until_transfer(PeerConnection& connection, bool tls);

// "227 Entering Passive Mode (127,0,0,1,p1,p2)." for a fresh data port.
bool ftp_passive(HostilePeer& peer, PeerConnection& connection);

// The named misbehaviour, for the command-line peer and the tests alike:
// "long-line", "continuation", "trickle", "tls-stall", "data-flood", "ssh-preamble".
std::optional<HostilePeer::Handler> hostile_scenario(std::string_view name);

}  // namespace orvane::testing
