#pragma once

#include <openssl/ssl.h>

#include <expected>
#include <memory>
#include <string>

namespace orvane::transfer {

struct SslCtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct SslSessionFree {
    void operator()(SSL_SESSION* session) const { SSL_SESSION_free(session); }
};
using SslPtr = std::unique_ptr<SSL, SslFree>;

// The TLS client of one FTPS session: TLS 1.2 at least, the server's
// certificate checked against the default trust store (SSL_CERT_FILE /
// SSL_CERT_DIR honoured) and against the host name. It keeps the newest TLS
// session the server handed out, so data connections can resume it: servers
// such as vsftpd and ProFTPD refuse data connections that do not.
class TlsClient {
  public:
    // The error is OpenSSL's description.
    static std::expected<std::unique_ptr<TlsClient>, std::string> create();

    TlsClient(const TlsClient&) = delete;
    TlsClient& operator=(const TlsClient&) = delete;

    // A connection object for `fd` that presents `host` (SNI for names) and
    // verifies the certificate against it; resumes the newest session when
    // `resume` is set and one is known.
    std::expected<SslPtr, std::string> new_connection(int fd, const std::string& host, bool resume);

    // Notes the key-exchange group the server chose on `ssl` (the control
    // connection), so data connections offer it first: a server that wants
    // another group than our default first one (vsftpd pins P-256) would
    // otherwise ask every data connection for a second ClientHello.
    void remember_group(SSL* ssl);

  private:
    TlsClient() = default;
    static int remember_session(SSL* ssl, SSL_SESSION* session);

    std::unique_ptr<SSL_CTX, SslCtxFree> ctx_;
    // With TLS 1.3 this arrives after the handshake (a ticket), and may be
    // replaced by a ticket sent on a data connection.
    std::unique_ptr<SSL_SESSION, SslSessionFree> newest_session_;
    int server_group_ = 0;  // NID, 0 while unknown
};

// OpenSSL's description of the failure of `ssl` after `result` (the return
// value of an SSL_* call), the certificate check's reason first when it failed.
std::string tls_error_text(SSL* ssl, int result);

// The text of OpenSSL's error queue (emptied), or `fallback` when it is empty.
std::string openssl_error_text(const std::string& fallback);

}  // namespace orvane::transfer
