#pragma once

// How the sessions of a request are opened: the one place that knows the
// protocols.

#include "common/stop.hpp"
#include "transfer/ftp/ftp_session.hpp"
#include "transfer/run/reconnect.hpp"
#include "transfer/session/upload_config.hpp"
#include "transfer/sftp/sftp_session.hpp"

namespace orvane::transfer {

// Each protocol's session options; a session reads only its own. Their stop
// is the job's: upload_folder and check_remote_dir set it from their own.
struct SessionOptions {
    FtpOptions ftp;
    SftpOptions sftp;
};

// `options` with `stop` for either protocol.
SessionOptions with_stop(SessionOptions options, const orvane::StopToken& stop);

// What a session is opened for.
enum class SessionUse {
    upload,  // FTP and FTPS in binary mode (TYPE I)
    check,   // a look at a folder: no transfer type is set
};

// How the sessions of one request are opened. Each opener logs in anew; the
// errors are the sessions' own (open_ftp_session, open_sftp_session).
struct SessionSources {
    // A session of its own: the first of a run, a check's.
    SessionOpener first;
    // The further connections of a run, and any opened again: over SFTP with
    // several connections and `sftp_files_per_session` above one, lanes that
    // share SSH sessions (sftp_lanes.hpp); otherwise as `first`. Safe to call
    // from several threads at once.
    SessionOpener more;
};

// The only switch on the protocol; `config.protocol` must name one.
SessionSources sessions_for(const UploadConfig& config, SessionUse use,
                            const SessionOptions& options);

}  // namespace orvane::transfer
