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

// How the sessions of `config` are opened: each call logs in anew, the error
// the session's own (open_ftp_session, open_sftp_session). The first session
// of a run, its further connections, one opened again and a check's all come
// from it; it may be called from several threads at once. The only switch on
// the protocol; `config.protocol` must name one.
SessionOpener session_opener(const UploadConfig& config, SessionUse use,
                             const SessionOptions& options);

}  // namespace orvane::transfer
