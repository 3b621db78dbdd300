#include "transfer/ftp/ftp_tls.hpp"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <iterator>
#include <memory>

#include <fmt/format.h>

#include "common/openssl_error.hpp"
#include "common/os_error.hpp"
#include "common/unique_handle.hpp"
#include "transfer/net/tls_socket.hpp"

namespace orvane::transfer {

namespace {

bool is_ip_literal(const std::string& host) {
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

std::string name_text(const X509_NAME* name) {
    UniqueHandle<BIO, BIO_free> bio(BIO_new(BIO_s_mem()));
    if (!bio || name == nullptr) {
        return {};
    }
    // RFC 2253 order ("CN=..., O=..."), non-ASCII kept as UTF-8.
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    long length = BIO_get_mem_data(bio.get(), &data);
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

std::string time_text(const ASN1_TIME* time) {
    std::tm parts{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) {
        return {};
    }
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

CertificateProblem problem_of(int verify_error) {
    switch (verify_error) {
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_CERT_UNTRUSTED:
            return CertificateProblem::unknown_issuer;
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return CertificateProblem::expired;
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return CertificateProblem::other_name;
        default:
            return CertificateProblem::other;
    }
}

// Verification goes on past a fault, so that every reason is known, not only
// the first; the faults are collected in the store's application data.
int collect_fault(int ok, X509_STORE_CTX* store) {
    if (ok == 0) {
        auto* faults = static_cast<std::vector<int>*>(X509_STORE_CTX_get_app_data(store));
        if (faults != nullptr) {
            faults->push_back(X509_STORE_CTX_get_error(store));
        }
    }
    return 1;
}

}  // namespace

std::string certificate_sha256(X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1) {
        return {};
    }
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += fmt::format("{}{:02X}", i == 0 ? "" : ":", digest[i]);
    }
    return text;
}

std::string tls_error_text(SSL* ssl, int result) {
    int saved_errno = errno;
    int kind = SSL_get_error(ssl, result);
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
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

std::expected<std::unique_ptr<TlsClient>, std::string> TlsClient::create(CertificatePolicy policy) {
    std::unique_ptr<TlsClient> client(new TlsClient());
    client->policy_ = std::move(policy);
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
    SSL_CTX_set_cert_verify_callback(ctx, &TlsClient::verify_chain, client.get());
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_set_app_data(ctx, client.get());
    SSL_CTX_sess_set_new_cb(ctx, &TlsClient::remember_session);
    return client;
}

// Runs in place of OpenSSL's chain verification, for the control connection
// and every data connection alike.
int TlsClient::verify_chain(X509_STORE_CTX* store, void* arg) {
    auto* client = static_cast<TlsClient*>(arg);
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    if (leaf == nullptr) {
        X509_STORE_CTX_set_error(store, X509_V_ERR_UNSPECIFIED);
        return 0;
    }
    if (client->policy_.pinned_sha256) {
        // The user trusted this exact certificate for this server: no other
        // one passes, not even one the trust store would accept.
        if (certificate_sha256(leaf) == *client->policy_.pinned_sha256) {
            X509_STORE_CTX_set_error(store, X509_V_OK);
            return 1;
        }
        client->note_refused(leaf, {CertificateProblem::changed});
        X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
        return 0;
    }
    std::vector<int> faults;
    X509_STORE_CTX_set_app_data(store, &faults);
    X509_STORE_CTX_set_verify_cb(store, collect_fault);
    const int verified = X509_verify_cert(store);
    X509_STORE_CTX_set_app_data(store, nullptr);
    if (verified == 1 && faults.empty()) {
        return 1;
    }
    std::vector<CertificateProblem> problems;
    for (int fault : faults) {
        CertificateProblem problem = problem_of(fault);
        if (std::ranges::find(problems, problem) == problems.end()) {
            problems.push_back(problem);
        }
    }
    if (problems.empty()) {
        problems.push_back(CertificateProblem::other);
    }
    client->note_refused(leaf, std::move(problems));
    // The first fault is the one the error text names.
    X509_STORE_CTX_set_error(store, faults.empty() ? X509_V_ERR_UNSPECIFIED : faults.front());
    return 0;
}

void TlsClient::note_refused(X509* certificate, std::vector<CertificateProblem> problems) {
    if (refused_) {
        return;  // only the first refusal is kept
    }
    CertificateDetails& details = refused_.emplace();
    details.subject = name_text(X509_get_subject_name(certificate));
    details.issuer = name_text(X509_get_issuer_name(certificate));
    details.not_before = time_text(X509_get0_notBefore(certificate));
    details.not_after = time_text(X509_get0_notAfter(certificate));
    details.sha256 = certificate_sha256(certificate);
    details.problems = std::move(problems);
    details.pinned_sha256 = policy_.pinned_sha256;
}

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
        SSL_set_app_data(ssl.get(), this);
        // A data connection's records are read as many as have arrived per
        // read, not header and body one read each. Its reads always ask
        // OpenSSL first and wait on the socket only when it wants more, so
        // bytes held ahead are never overlooked. (The control connection
        // keeps one record per read: its reply reader checks SSL_pending
        // before it waits.)
        SSL_set_read_ahead(ssl.get(), 1);
    }
    if (data && control_session_) {
        UniqueHandle<SSL_SESSION, SSL_SESSION_free> copy(SSL_SESSION_dup(control_session_.get()));
        if (!copy || SSL_set_session(ssl.get(), copy.get()) != 1) {
            return std::unexpected(openssl_error_text("cannot offer the TLS session"));
        }
    }
    if (data && server_group_ != 0) {
        // The server's group first, then OpenSSL's usual order.
        int groups[] = {server_group_, NID_X25519,    NID_X9_62_prime256v1,
                        NID_X448,      NID_secp521r1, NID_secp384r1};
        int count = 1;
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
