#pragma once

// Owning wrappers for the libssh2 objects of an SFTP session,
// and the SSH error text shown to users. Internal to the SFTP session code.

#include <libssh2.h>
#include <libssh2_sftp.h>

#include <memory>
#include <string>

#include "common/failure.hpp"
#include "common/unique_handle.hpp"

namespace orvane::transfer::sftp {

using SessionPtr = UniqueHandle<LIBSSH2_SESSION, libssh2_session_free>;
using SftpPtr = UniqueHandle<LIBSSH2_SFTP, libssh2_sftp_shutdown>;
using SftpHandlePtr = UniqueHandle<LIBSSH2_SFTP_HANDLE, libssh2_sftp_close_handle>;
using KnownHostsPtr = UniqueHandle<LIBSSH2_KNOWNHOSTS, libssh2_knownhost_free>;

// libssh2_init once per process, whichever thread gets here first. Returns
// libssh2_init's result (0 on success).
int init_libssh2_once();

// "[Session(-18)] Authentication failed (username/password)": the error
// number `code` and the session's last message, or a fixed description of
// the number when the session holds none.
std::string ssh_error_text(LIBSSH2_SESSION* session, int code);

// The same for the session's last error, whatever call raised it.
std::string last_ssh_error_text(LIBSSH2_SESSION* session);

// What a libssh2 error number means for the caller: timeout, a lost
// connection (socket errors, disconnect), a refused login, a refused SFTP
// request, else a peer that broke the protocol.
Failure::Kind ssh_error_kind(int code);

// ssh_error_text with its kind.
Failure ssh_failure(LIBSSH2_SESSION* session, int code);

// The server's status of a refused SFTP request as a user can read it:
// "no such file", "permission denied", ..., else "SFTP status {n}".
std::string sftp_status_text(unsigned long status);

// What that status tells the user: permission_denied, disk_full, else unknown.
ErrorKind sftp_status_cause(unsigned long status);

}  // namespace orvane::transfer::sftp
