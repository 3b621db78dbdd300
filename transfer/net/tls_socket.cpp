/*
 * Gives an SSL object two BIOs over one socket: OpenSSL's stock one for reads and a custom one
 * whose write callback sends without raising SIGPIPE. attach_socket fetches the custom method,
 * built on first use and then shared, stores the descriptor in the write BIO and hands both over.
 * Neither BIO closes the descriptor, so it must stay open while the SSL uses it.
 */
#include "transfer/net/tls_socket.hpp"

#include <openssl/bio.h>

#include <cstdint>
#include <memory>

#include "common/platform.hpp"
#include "common/unique_handle.hpp"

namespace orvane::transfer {

namespace {

int socket_of(BIO* bio) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
}

int write_to_socket(BIO* bio, const char* data, int size) {
    // Flags left from a blocked write would make a later hard error look retryable.
    BIO_clear_retry_flags(bio);
    if (size <= 0) {
        return 0;
    }
    auto sent =
        platform::send_without_sigpipe(socket_of(bio), data, static_cast<std::size_t>(size));
    // Given -1, this check reads errno, so nothing that changes errno may run between the send and
    // here.
    if (sent < 0 && BIO_sock_should_retry(-1) != 0) {
        BIO_set_retry_write(bio);  // EAGAIN or EINTR: OpenSSL reports SSL_ERROR_WANT_WRITE
    }
    return static_cast<int>(sent);
}

long control(BIO*, int command, long, void*) {
    // Nothing is buffered here; every other request is not supported.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

using MethodPtr = UniqueHandle<BIO_METHOD, BIO_meth_free>;

MethodPtr make_write_method() {
    MethodPtr method(
        BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "socket writes without SIGPIPE"));
    if (method && (BIO_meth_set_write(method.get(), &write_to_socket) != 1 ||
                   BIO_meth_set_ctrl(method.get(), &control) != 1)) {
        method.reset();
    }
    return method;
}

// Made once and never changed; OpenSSL only reads it.
const BIO_METHOD* write_method() {
    // A failed build is kept too: later attach_socket calls then return false.
    static const MethodPtr method = make_write_method();
    return method.get();
}

}  // namespace

bool attach_socket(SSL* ssl, int fd) {
    const BIO_METHOD* method = write_method();
    if (method == nullptr) {
        return false;
    }
    BIO* reader = BIO_new_socket(fd, BIO_NOCLOSE);
    if (reader == nullptr) {
        return false;
    }
    BIO* writer = BIO_new(method);
    if (writer == nullptr) {
        // The SSL owns nothing yet, so the reader must be freed here.
        BIO_free(reader);
        return false;
    }
    BIO_set_data(writer, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
    BIO_set_init(writer, 1);
    SSL_set_bio(ssl, reader, writer);  // ssl owns both from here
    return true;
}

}  // namespace orvane::transfer
