#pragma once

#include <string_view>

namespace orvane {

// What went wrong, in the terms a user is told about it. It travels beside an
// error's text, never instead of it: the page explains the kind in plain words
// and keeps the text as the detail.
enum class ErrorKind {
    unknown,
    wrong_password,           // the server refused the login
    connection_refused,       // nothing listens on that port
    timed_out,                // the server did not answer in time
    certificate,              // the server's TLS certificate is not trusted
    host_key,                 // the server's SSH host key is unknown or has changed
    permission_denied,        // a file or folder on the server may not be read or written
    disk_full,                // the server has no room left (552)
    local_permission_denied,  // a file or folder on this computer may not be read or written
    local_disk_full,          // this computer's disk has no room left
    name_not_found,           // the host name does not resolve
    cancelled,                // the user stopped the upload
    password_missing,         // the profile's password is not in the system's secret store
    store_locked,             // the system's secret store is locked
    store_unavailable,        // the system's secret store is not there or does not answer
    name_not_in_charset,      // the file's name has characters the server's character set lacks
    tls_required,             // the server refuses a login without TLS: FTPS is needed
};

// The kind's name on the wire ("wrong_password"); "" for unknown.
constexpr std::string_view error_kind_name(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::unknown:
            return "";
        case ErrorKind::wrong_password:
            return "wrong_password";
        case ErrorKind::connection_refused:
            return "connection_refused";
        case ErrorKind::timed_out:
            return "timed_out";
        case ErrorKind::certificate:
            return "certificate";
        case ErrorKind::host_key:
            return "host_key";
        case ErrorKind::permission_denied:
            return "permission_denied";
        case ErrorKind::disk_full:
            return "disk_full";
        case ErrorKind::local_permission_denied:
            return "local_permission_denied";
        case ErrorKind::local_disk_full:
            return "local_disk_full";
        case ErrorKind::name_not_found:
            return "name_not_found";
        case ErrorKind::cancelled:
            return "cancelled";
        case ErrorKind::password_missing:
            return "password_missing";
        case ErrorKind::store_locked:
            return "store_locked";
        case ErrorKind::store_unavailable:
            return "store_unavailable";
        case ErrorKind::name_not_in_charset:
            return "name_not_in_charset";
        case ErrorKind::tls_required:
            return "tls_required";
    }
    return "";
}

}  // namespace orvane
