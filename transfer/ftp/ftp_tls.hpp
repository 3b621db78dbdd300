#pragma once

#include <openssl/ssl.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/unique_handle.hpp"
#include "transfer/trust/trust_report.hpp"

namespace orvane::transfer {

using SslPtr = UniqueHandle<SSL, SSL_free>;

// How the server's certificate is judged. Without a pin: the trust store and
// the host name decide. With one: exactly the pinned certificate is accepted,
// whatever the trust store says, and any other is refused.
struct CertificatePolicy {
    std::optional<std::string> pinned_sha256;  // "AB:CD:...", see normalize_sha256
};

// The TLS client of one FTPS session: TLS 1.2 at least, the server's
// certificate checked against the default trust store (SSL_CERT_FILE /
// SSL_CERT_DIR honoured) and against the host name. Data connections resume
// the control connection's TLS session, as vsftpd and ProFTPD require.
//
// Which session a data connection offers (measured against vsftpd 3.0.3,
// ProFTPD 1.3.8 mod_tls and Pure-FTPd 1.0.50, TLS 1.2 and 1.3):
// - With TLS 1.3 the server hands out its tickets after the handshake: vsftpd
//   and ProFTPD send two on the control connection. On a resumed data
//   connection vsftpd sends one more ticket, ProFTPD none; Pure-FTPd sends no
//   ticket at all and does not ask for reuse.
// - Both vsftpd and ProFTPD accept the same ticket on any number of data
//   connections. OpenSSL's client, though, marks a TLS 1.3 session as not
//   resumable once a connection has used it (tickets are meant for one use
//   each), so offering the stored session itself works once: against ProFTPD,
//   which sends no fresh ticket, every second data connection then fell back
//   to a full handshake and was refused ("425 Unable to build data
//   connection"). So each data connection gets its own copy of the session.
// - The session offered is the newest one of the control connection's line:
//   issued on the control connection or on a data connection that resumed it.
//   A session from a data connection whose resumption failed (a full
//   handshake) is a new session, not the control connection's one that these
//   servers ask for, so it is never offered.
// - With TLS 1.2 the control connection's session ID is resumed throughout.
class TlsClient {
  public:
    // The error is OpenSSL's description.
    static std::expected<std::unique_ptr<TlsClient>, std::string> create(
        CertificatePolicy policy = {});

    TlsClient(const TlsClient&) = delete;
    TlsClient& operator=(const TlsClient&) = delete;

    // A connection object for `fd` that presents `host` (SNI for names) and
    // verifies the certificate against it. A data connection (`data` set)
    // offers a copy of the control connection's newest session once one is
    // known.
    std::expected<SslPtr, std::string> new_connection(int fd, const std::string& host, bool data);

    // Notes the key-exchange group the server chose on `ssl` (the control
    // connection), so data connections offer it first: a server that wants
    // another group than our default first one (vsftpd pins P-256) would
    // otherwise ask every data connection for a second ClientHello.
    void remember_group(SSL* ssl);

    // The first certificate refused on any of the session's connections, with the reasons.
    const std::optional<CertificateDetails>& refused_certificate() const { return refused_; }

  private:
    TlsClient() = default;
    static int remember_session(SSL* ssl, SSL_SESSION* session);
    static int verify_chain(X509_STORE_CTX* store, void* client);
    void note_refused(X509* certificate, std::vector<CertificateProblem> problems);

    CertificatePolicy policy_;
    std::optional<CertificateDetails> refused_;

    UniqueHandle<SSL_CTX, SSL_CTX_free> ctx_;
    // The newest session of the control connection's line (see above); never
    // offered itself, only copies of it.
    UniqueHandle<SSL_SESSION, SSL_SESSION_free> control_session_;
    int server_group_ = 0;  // NID, 0 while unknown
};

// OpenSSL's description of the failure of `ssl` after `result` (the return
// value of an SSL_* call), the certificate check's reason first when it failed.
std::string tls_error_text(SSL* ssl, int result);

// The SHA-256 fingerprint of `certificate`: "AB:CD:...".
std::string certificate_sha256(X509* certificate);

}  // namespace orvane::transfer
