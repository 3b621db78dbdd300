#pragma once

#include <openssl/ssl.h>

namespace orvane::transfer {

// Attaches the socket `fd` (not owned) to `ssl` in place of SSL_set_fd. Reads
// go through OpenSSL's socket BIO; every write OpenSSL makes (SSL_write, the
// handshake, an alert sent from SSL_read, SSL_shutdown's close_notify) goes
// through platform::send_without_sigpipe, so a peer that has gone away
// yields an error (EPIPE) instead of a SIGPIPE that ends the process.
// False when OpenSSL cannot make the BIOs (its error queue says why).
bool attach_socket(SSL* ssl, int fd);

}  // namespace orvane::transfer
