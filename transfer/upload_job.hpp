#pragma once

#include <expected>
#include <memory>
#include <string>

#include "common/event_sink.hpp"
#include "transfer/reconnect.hpp"
#include "transfer/transfer_session.hpp"
#include "transfer/upload_config.hpp"

namespace orvane::transfer {

// The `upload_folder` command: picks the routine for the protocol key and runs
// it to the end. Progress goes out through `events`; the answer is success or
// one error text. A connection lost during the run is opened again as
// `reconnect` says.
std::expected<void, std::string> upload_folder(const UploadConfig& config, EventSink& events,
                                               const ReconnectPolicy& reconnect = {});

// One routine per protocol: open the session, then run the loop on it.
std::expected<void, std::string> do_upload_ftp(const UploadConfig& config, EventSink& events,
                                               const ReconnectPolicy& reconnect = {});
std::expected<void, std::string> do_upload_ftps(const UploadConfig& config, EventSink& events,
                                                const ReconnectPolicy& reconnect = {});
std::expected<void, std::string> do_upload_sftp(const UploadConfig& config, EventSink& events,
                                                const ReconnectPolicy& reconnect = {});

// The folder transfer loop shared by the three protocols, on one session
// that is never replaced.
std::expected<void, std::string> run_transfer_loop(TransferSession& session,
                                                   const UploadConfig& config, EventSink& events);

// The same loop starting on `first`; when the connection is lost, `reopen`
// opens a new session as `policy` says, the file in flight is sent once more
// and the run goes on.
std::expected<void, std::string> run_transfer_loop(std::unique_ptr<TransferSession> first,
                                                   SessionOpener reopen, const UploadConfig& config,
                                                   EventSink& events,
                                                   const ReconnectPolicy& policy);

// Opens the first session with `open`, then runs the loop with `open` as the
// way to reopen it.
std::expected<void, std::string> open_and_run_transfer_loop(const SessionOpener& open,
                                                            const UploadConfig& config,
                                                            EventSink& events,
                                                            const ReconnectPolicy& policy);

}  // namespace orvane::transfer
