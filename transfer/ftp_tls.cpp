/*
 * Builds the OpenSSL side of an FTPS session: one context, from which the control connection and
 * its data connections are all made. What the control connection learns is stored in the client,
 * its TLS session through a callback and its key-exchange group through remember_group, and
 * new_connection offers both when asked for a data connection. No handshake runs here, so a data
 * connection gains from this only if the control connection has completed its own first.
 */
#include "transfer/ftp_tls.hpp"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <iterator>

#include <fmt/format.h>

#include "common/openssl_error.hpp"
#include "common/os_error.hpp"
#include "transfer/tls_socket.hpp"

namespace orvane::transfer {

namespace {

// The parsed address is thrown away, only the return value counts. The buffer is sized for IPv6
// (16 bytes), so the 4 bytes of an IPv4 address fit as well.
bool is_ip_literal(const std::string& host) {
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

}  // namespace

std::string tls_error_text(SSL* ssl, int result) {
    // Saved first because the OpenSSL calls below may change errno, which is the only cause left
    // when a system call failed and the error queue is empty.
    int saved_errno = errno;
    int kind = SSL_get_error(ssl, result);
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
        // The reason comes from the verify result, not from the queue, so the queue is emptied
        // here; a leftover entry would be taken for the failure of a later TLS call on this
        // thread.
        ERR_clear_error();
        return fmt::format("certificate verify failed: {}", X509_verify_cert_error_string(verify));
    }
    if (kind == SSL_ERROR_SYSCALL) {
        std::string text = openssl_error_text("");
        if (!text.empty()) {
            return text;
        }
        return saved_errno != 0 ? os_error_text(saved_errno) : "unexpected end of file";
    }
    return openssl_error_text(fmt::format("TLS failure (SSL error {})", kind));
}

std::expected<std::unique_ptr<TlsClient>, std::string> TlsClient::create() {
    std::unique_ptr<TlsClient> client(new TlsClient());
    client->ctx_.reset(SSL_CTX_new(TLS_client_method()));
    SSL_CTX* ctx = client->ctx_.get();
    if (ctx == nullptr) {
        return std::unexpected(openssl_error_text("cannot create the TLS context"));
    }
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
        return std::unexpected(openssl_error_text("cannot set the lowest TLS version"));
    }
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
        return std::unexpected(openssl_error_text("cannot load the system trust store"));
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    // The callback gets back to its client through this raw pointer. The client lives on the heap
    // and can be neither copied nor moved, so the address stays valid when the unique_ptr is
    // handed to the caller.
    SSL_CTX_set_app_data(ctx, client.get());
    SSL_CTX_sess_set_new_cb(ctx, &TlsClient::remember_session);
    return client;
}

// OpenSSL calls this for each new session, in TLS 1.3 possibly several times per connection. A
// data connection's session is kept only if that connection was itself resumed; one from a full
// handshake has no tie to the control connection. Returning 1 takes over the reference, and the
// reset frees the session held before.
int TlsClient::remember_session(SSL* ssl, SSL_SESSION* session) {
    auto* client = static_cast<TlsClient*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    // Data connections carry their client as application data.
    bool data = SSL_get_app_data(ssl) != nullptr;
    if (client == nullptr || (data && SSL_session_reused(ssl) != 1)) {
        return 0;  // not the control connection's line: OpenSSL frees it
    }
    client->control_session_.reset(session);
    return 1;  // we keep the reference
}

std::expected<SslPtr, std::string> TlsClient::new_connection(int fd, const std::string& host,
                                                             bool data) {
    SslPtr ssl(SSL_new(ctx_.get()));
    if (!ssl) {
        return std::unexpected(openssl_error_text("cannot create the TLS connection"));
    }
    if (is_ip_literal(host)) {
        // No SNI for addresses; the certificate must name the address itself.
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), host.c_str()) != 1) {
            return std::unexpected(openssl_error_text("cannot set the expected address"));
        }
    } else {
        if (SSL_set_tlsext_host_name(ssl.get(), host.c_str()) != 1 ||
            SSL_set1_host(ssl.get(), host.c_str()) != 1) {
            return std::unexpected(openssl_error_text("cannot set the server name"));
        }
    }
    if (!attach_socket(ssl.get(), fd)) {
        return std::unexpected(openssl_error_text("cannot attach the TLS connection"));
    }
    if (data) {
        // Must be set before the handshake, since remember_session tells data connections from the
        // control connection by this pointer being non-null.
        SSL_set_app_data(ssl.get(), this);
    }
    if (data && control_session_) {
        // SSL_set_session takes its own reference, so the copy can be released at the end of this
        // block.
        std::unique_ptr<SSL_SESSION, SslSessionFree> copy(SSL_SESSION_dup(control_session_.get()));
        if (!copy || SSL_set_session(ssl.get(), copy.get()) != 1) {
            return std::unexpected(openssl_error_text("cannot offer the TLS session"));
        }
    }
    if (data && server_group_ != 0) {
        // The server's group first, then OpenSSL's usual order.
        int groups[] = {server_group_, NID_X25519,    NID_X9_62_prime256v1,
                        NID_X448,      NID_secp521r1, NID_secp384r1};
        int count = 1;
        // Closes the gap left by the duplicate, in place; count never passes i, so no entry is
        // overwritten before it is read. With P-256 as the server's group the list becomes P-256,
        // X25519, X448, P-521, P-384 and count ends at 5.
        for (std::size_t i = 1; i < std::size(groups); ++i) {
            if (groups[i] != server_group_) {
                groups[count++] = groups[i];
            }
        }
        if (SSL_set1_groups(ssl.get(), groups, count) != 1) {
            ERR_clear_error();  // keep the default list
        }
    }
    return ssl;
}

// Needs a finished handshake, as no group is agreed before it. A group outside the list leaves the
// earlier value in place, which is why the list in new_connection always contains server_group_.
void TlsClient::remember_group(SSL* ssl) {
    int group = SSL_get_negotiated_group(ssl);
    // Only named groups we know are kept (TLS 1.2 without ECDHE reports 0).
    switch (group) {
        case NID_X25519:
        case NID_X9_62_prime256v1:
        case NID_X448:
        case NID_secp521r1:
        case NID_secp384r1:
            server_group_ = group;
            break;
        default:
            break;
    }
}

}  // namespace orvane::transfer
