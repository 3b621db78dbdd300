#pragma once

#include <expected>
#include <functional>
#include <string>

#include "common/stop.hpp"
#include "transfer/jobs/open_session.hpp"
#include "transfer/jobs/session_handover.hpp"
#include "transfer/run/reconnect.hpp"
#include "transfer/session/upload_config.hpp"

namespace orvane::transfer {

// The `check_remote_dir` command: logs in and tells whether `remote_path`
// exists on the server. It answers false only when the server says the path
// is not there (550 to CWD; SFTP "no such file"). Errors: an unknown protocol
// key, a session that could not be opened, and a probe that failed in any
// other way ("Verifica cartella remota fallita: {}"), so that an upload never
// starts without knowing whether it would overwrite. Each error keeps the
// kind and cause of the failure behind it.
// A connection that drops while the path is probed (the server restarted, its
// session process ended) is opened again as an upload's is, after the waits
// of `policy`, and the path is probed once more; a server that stops
// answering is not asked again. The error is then that of the last attempt.
std::expected<bool, Failure> check_remote_dir(const UploadConfig& config);

// The same, keeping the session that answered in `handover` for the upload
// that follows, where the request takes part (SessionHandover::takes_part).
std::expected<bool, Failure> check_remote_dir(const UploadConfig& config,
                                              SessionHandover& handover);

// The same with the sessions' options (time limits, the FTP command observer)
// and the waits before a new connection, which a request of `stop` cuts
// short (the answer is then the cancel, as is an open the stop cut short).
// `before_probe` runs on each session once it is open, just before the path is
// probed. With `handover`, a session that answered is kept there
// instead of being closed.
std::expected<bool, Failure> check_remote_dir(const UploadConfig& config,
                                              const SessionOptions& options,
                                              const std::function<void()>& before_probe = {},
                                              const ReconnectPolicy& policy = {},
                                              SessionHandover* handover = nullptr,
                                              const orvane::StopToken& stop = {});

}  // namespace orvane::transfer
