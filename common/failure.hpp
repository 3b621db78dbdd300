#pragma once

#include <any>
#include <string>
#include <string_view>
#include <utility>

#include "common/error_kind.hpp"

namespace orvane {

// Why a step failed: a kind for code to branch on and the text the user sees.
// Callers decide on the kind only; the text is passed on (a layer may put its
// own words in front of it) and never inspected.
struct Failure {
    enum class Kind {
        unreachable,      // no connection could be made (name lookup, TCP connect)
        connection_lost,  // the control connection or SSH session is gone
        timeout,          // the peer did not answer within the step's limit
        refused,          // the server answered, and its answer was no
        auth_refused,     // the server refused the user name or password
        invalid_reply,    // the peer's answer broke its protocol
        tls,              // TLS set-up, handshake or certificate failure
        host_key,         // the SSH host key is unknown, changed or unreadable
        local_read,       // a local file could not be read, or what it holds is not in its format
        local_write,      // a local file could not be written
        local_replaced,   // a listed local file became a link, a pipe or a folder since the walk
        invalid_request,  // the request itself is refused: a bad command argument, CR LF in a name
        internal,         // the library could not set up (allocation, initialisation)
        cancelled,        // the user asked the run to stop
        no_store,         // no secret store to ask: no D-Bus session, no service, none here
        locked,           // the secret store is there but locked
        not_found,  // nothing is there: no such remote file, no secret store entry for that key
    };

    Kind kind;
    std::string text;
    // What the user is told it means, where the step that failed could tell
    // from a reply code, an error number or a library status (a 530 at login,
    // ECONNREFUSED, a 552); unknown when it could not.
    ErrorKind cause = ErrorKind::unknown;
    // What the user can act on beyond the text, for the layers that know its
    // type (the certificate or host key behind a refused connection); empty
    // for most failures. It goes wherever the failure goes.
    std::any detail{};

    // The kind the page explains: the cause where one was found, else what
    // the failure's own kind already says (a time-out, a host key).
    ErrorKind error_kind() const {
        if (cause != ErrorKind::unknown) {
            return cause;
        }
        switch (kind) {
            case Kind::timeout:
                return ErrorKind::timed_out;
            case Kind::host_key:
                return ErrorKind::host_key;
            case Kind::cancelled:
                return ErrorKind::cancelled;
            default:
                return ErrorKind::unknown;
        }
    }

    // The same kind, `prefix` put in front of the text.
    Failure prefixed(std::string_view prefix) const& {
        return {kind, std::string(prefix) + text, cause, detail};
    }
    Failure prefixed(std::string_view prefix) && {
        text.insert(0, prefix);
        return std::move(*this);
    }
};

// What an error number of a file operation on this computer means to the
// user: no room (ENOSPC, EDQUOT) or not allowed (EACCES, EPERM, EROFS);
// unknown for any other.
ErrorKind local_error_kind(int error_number);

// A file operation on this computer that failed with `error_number`: the
// system's description ("No space left on device (os error 28)") and what it
// means to the user.
Failure local_file_failure(Failure::Kind kind, int error_number);

}  // namespace orvane
