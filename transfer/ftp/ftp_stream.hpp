#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "common/failure.hpp"
#include "transfer/ftp/ftp_tls.hpp"
#include "transfer/net/socket.hpp"

namespace orvane::transfer {

// One TCP connection of an FTP session (control or data), plain or wrapped in
// TLS. Every wait is bounded by the stream's time limit. Error texts are the
// FTP client's: "Connection error: {}" (kind connection_lost, or timeout when
// a wait ran out) or "Secure error: {}" (kind tls).
class FtpStream {
  public:
    FtpStream(UniqueFd fd, Millis wait_limit) : fd_(std::move(fd)), wait_limit_(wait_limit) {}

    int fd() const { return fd_.get(); }
    // The control connection acknowledges every reply at once. BSD-derived
    // ftpds (GNU inetutils', linux-ftpd-ssl) write their 150 and, half a
    // millisecond later, their 226 without TCP_NODELAY: Nagle holds the 226
    // until the client acknowledges the 150, and a delayed ACK costs 40 to
    // 48 ms, each file. Set again after every read, as Linux wants it.
    void acknowledge_each_read();
    Millis wait_limit() const { return wait_limit_; }
    void set_wait_limit(Millis wait_limit) { wait_limit_ = wait_limit; }
    bool secure() const { return static_cast<bool>(ssl_); }
    SSL* tls_connection() const { return ssl_.get(); }

    // Starts a TLS client on the connection; the handshake is driven by
    // continue_handshake (or handshake, which waits for it to finish).
    std::expected<void, Failure> begin_tls(TlsClient& tls, const std::string& host, bool resume);
    enum class HandshakeState { done, wants_read, wants_write };
    std::expected<HandshakeState, Failure> continue_handshake();
    // Waits at most the stream's limit from its start. With `received`, every
    // byte the handshake read off the socket is kept there too (at most
    // kMaxHandshakeKept): a server that gives up on TLS may say why in plain
    // text, in place of its records or after its alert.
    std::expected<void, Failure> handshake(std::string* received = nullptr);
    static constexpr std::size_t kMaxHandshakeKept = 64 * 1024;
    // Reads the bare socket, past any TLS, into `text` until it holds a line
    // end, the peer closes or fails, `text` reaches `cap` bytes, or `deadline`
    // passes. Only for what a server says after a failed handshake.
    void read_plain_line(std::string& text, std::size_t cap, Deadline deadline);

    // Reads what is available, waiting until `deadline`; 0 means the peer closed.
    std::expected<std::size_t, Failure> read_some(std::span<char> buffer, Deadline deadline);
    // Reads what is available without waiting; nothing when no data is there yet.
    std::expected<std::optional<std::size_t>, Failure> read_available(std::span<char> buffer);
    // True when bytes may be readable without touching the socket (decrypted TLS data).
    bool has_buffered_input() const;

    std::expected<void, Failure> write_all(std::span<const char> bytes);

    // Ends a data connection after the last byte of a file, so that the
    // server has read everything before the connection goes away, and so
    // that, where the protocol allows it, the server closes first.
    //
    // Whoever closes a TCP connection first keeps its address pair in
    // TIME-WAIT for a minute. A client that closes every data connection
    // first collects one per file, and on a busy run its ephemeral ports in
    // TIME-WAIT block the server from binding those numbers when they fall
    // inside its passive range (vsftpd: "500 OOPS: vsf_sysutil_bind", and the
    // session is gone). So:
    // - FTPS: our close_notify ends the file; then we wait (kServerCloseGrace
    //   at most) for the server's close_notify and its TCP close, and close
    //   only after it: the TIME-WAIT is the server's, on a port it binds with
    //   SO_REUSEADDR. A server that waits for our TCP close instead gets it
    //   when the grace ends.
    // - Plain FTP: the end of our sending side is the end of the file, so we
    //   half-close first and read until the server closes. The TIME-WAIT is
    //   then ours; connect_until marks every socket SO_REUSEADDR, which keeps
    //   it from blocking the server's bind.
    // Whatever the server still sends (TLS tickets, its close_notify) is read,
    // so no unread data turns our close into a reset; a server that keeps
    // sending is read for at most kDrainBytes or kDrainTime.
    void finish_sending();
    static constexpr std::size_t kDrainBytes = 64 * 1024;
    static constexpr Millis kDrainTime{5'000};
    static constexpr Millis kServerCloseGrace{1'000};

    // Sends a TLS close_notify when TLS is on, without waiting for an answer.
    void close_notify();

  private:
    std::expected<std::optional<std::size_t>, Failure> read_once(std::span<char> buffer);
    // Reads and drops what the peer sends (decrypted when TLS is on), within
    // `budget` bytes, until it ends its side: true; false when the budget ran out.
    std::expected<bool, Failure> read_to_end(Deadline deadline, std::size_t& budget);
    // The same on the bare socket, until the TCP connection is closed.
    std::expected<bool, Failure> read_until_closed(Deadline deadline, std::size_t& budget);

    // Called after every read of the socket.
    void after_read() const;

    UniqueFd fd_;
    Millis wait_limit_;
    SslPtr ssl_;
    bool acknowledge_at_once_ = false;
};

using orvane::Failure;

inline constexpr const char* kClosedByServer = "the server closed the connection";

std::string connection_error(const std::string& description);
// "Connection error: {}" as a lost connection.
Failure lost_connection(const std::string& description);
// "Connection error: {}" for a wait that failed: timeout for ETIMEDOUT, else a
// lost connection.
Failure wait_failure(int error_number);
// "Secure error: {}".
Failure secure_failure(const std::string& description);

}  // namespace orvane::transfer
