/*
 * Turns libssh2 error numbers and SFTP status codes into the texts and failure categories that
 * callers report, and runs the library's one-time set-up. An SSH error number goes through two
 * independent switches, one for its text and one for its kind, and ssh_failure joins the two
 * results. A session is consulted just for the message or number it holds, so a null session is
 * accepted and falls back to fixed texts. SFTP status codes are a separate numbering and have
 * their own pair of functions.
 */
#include "transfer/sftp/sftp_handles.hpp"

#include <fmt/format.h>

#include <mutex>
#include <utility>

namespace orvane::transfer::sftp {

int init_libssh2_once() {
    static std::once_flag once;
    static int result = 0;
    // Threads arriving during the first call block until it has finished, so `result` is read
    // after it is written. A failed initialisation is not retried: later callers get the same
    // error number.
    std::call_once(once, [] { result = libssh2_init(0); });
    return result;
}

namespace {

// Used when libssh2 raised an error without a message of its own.
const char* describe_error_code(int code) {
    switch (code) {
        case LIBSSH2_ERROR_SOCKET_NONE:
            return "Unknown error";
        case LIBSSH2_ERROR_BANNER_RECV:
            return "Failed to receive the server's banner";
        case LIBSSH2_ERROR_BANNER_SEND:
            return "Failed to send the banner";
        case LIBSSH2_ERROR_KEX_FAILURE:
            return "Key exchange failed";
        case LIBSSH2_ERROR_ALLOC:
            return "Out of memory";
        case LIBSSH2_ERROR_SOCKET_SEND:
            return "Failed to send on the socket";
        case LIBSSH2_ERROR_TIMEOUT:
            return "Timed out";
        case LIBSSH2_ERROR_SOCKET_DISCONNECT:
            return "The server closed the connection";
        case LIBSSH2_ERROR_PROTO:
            return "Protocol error";
        case LIBSSH2_ERROR_AUTHENTICATION_FAILED:
            return "Authentication failed";
        case LIBSSH2_ERROR_CHANNEL_FAILURE:
            return "Channel failure";
        case LIBSSH2_ERROR_SFTP_PROTOCOL:
            return "SFTP protocol error";
        case LIBSSH2_ERROR_SOCKET_RECV:
            return "Failed to receive on the socket";
        case LIBSSH2_ERROR_KNOWN_HOSTS:
            return "Known hosts error";
        default:
            return "Unknown error";
    }
}

}  // namespace

std::string ssh_error_text(LIBSSH2_SESSION* session, int code) {
    char* message = nullptr;
    int length = 0;
    if (session != nullptr) {
        // With the last argument 0 the message still belongs to the session: it must not be freed,
        // and it is copied into the result before another libssh2 call can replace it.
        libssh2_session_last_error(session, &message, &length, 0);
    }
    // Without a message, code -9 gives "[Session(-9)] Timed out".
    if (message == nullptr || length <= 0) {
        return fmt::format("[Session({})] {}", code, describe_error_code(code));
    }
    return fmt::format("[Session({})] {}", code,
                       std::string_view(message, static_cast<std::size_t>(length)));
}

std::string last_ssh_error_text(LIBSSH2_SESSION* session) {
    // A null session has no error number to ask for, so it is reported as an allocation failure,
    // code -6, "Out of memory".
    int code = session != nullptr ? libssh2_session_last_errno(session) : LIBSSH2_ERROR_ALLOC;
    return ssh_error_text(session, code);
}

Failure::Kind ssh_error_kind(int code) {
    // Numbers not listed here, a failed key exchange among them, end up as invalid_reply.
    switch (code) {
        case LIBSSH2_ERROR_TIMEOUT:
            return Failure::Kind::timeout;
        case LIBSSH2_ERROR_SOCKET_NONE:
        case LIBSSH2_ERROR_SOCKET_SEND:
        case LIBSSH2_ERROR_SOCKET_RECV:
        case LIBSSH2_ERROR_SOCKET_DISCONNECT:
        case LIBSSH2_ERROR_BANNER_RECV:
        case LIBSSH2_ERROR_BANNER_SEND:
        case LIBSSH2_ERROR_CHANNEL_CLOSED:
        case LIBSSH2_ERROR_CHANNEL_EOF_SENT:
            return Failure::Kind::connection_lost;
        case LIBSSH2_ERROR_AUTHENTICATION_FAILED:
        case LIBSSH2_ERROR_PASSWORD_EXPIRED:
            return Failure::Kind::auth_refused;
        case LIBSSH2_ERROR_SFTP_PROTOCOL:
            return Failure::Kind::refused;
        case LIBSSH2_ERROR_ALLOC:
            return Failure::Kind::internal;
        default:
            return Failure::Kind::invalid_reply;
    }
}

Failure ssh_failure(LIBSSH2_SESSION* session, int code) {
    return Failure{ssh_error_kind(code), ssh_error_text(session, code)};
}

// The server's status of a failed SFTP request, as a user can read it.
std::string sftp_status_text(unsigned long status) {
    // The text and the cause cover different codes: status 14 (no space on the file system) reads
    // "SFTP status 14" here, while sftp_status_cause reports it as disk_full.
    switch (status) {
        case LIBSSH2_FX_NO_SUCH_FILE:
            return "no such file";
        case LIBSSH2_FX_PERMISSION_DENIED:
            return "permission denied";
        case LIBSSH2_FX_FAILURE:
            return "failure";
        case LIBSSH2_FX_NO_SUCH_PATH:
            return "no such path";
        default:
            return fmt::format("SFTP status {}", status);
    }
}

// What the server's status of a refused request tells the user.
ErrorKind sftp_status_cause(unsigned long status) {
    switch (status) {
        case LIBSSH2_FX_PERMISSION_DENIED:
        case LIBSSH2_FX_WRITE_PROTECT:
            return ErrorKind::permission_denied;
        case LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM:
        case LIBSSH2_FX_QUOTA_EXCEEDED:
            return ErrorKind::disk_full;
        default:
            return ErrorKind::unknown;
    }
}

}  // namespace orvane::transfer::sftp
