#pragma once

#include <expected>
#include <string>

#include "common/event_sink.hpp"
#include "transfer/transfer_session.hpp"
#include "transfer/upload_config.hpp"

namespace orvane::transfer {

// The `upload_folder` command: picks the routine for the protocol key and runs
// it to the end. Progress goes out through `events`; the answer is success or
// one error text.
std::expected<void, std::string> upload_folder(const UploadConfig& config, EventSink& events);

// One routine per protocol: open the session, then run the loop on it.
std::expected<void, std::string> do_upload_ftp(const UploadConfig& config, EventSink& events);
std::expected<void, std::string> do_upload_ftps(const UploadConfig& config, EventSink& events);
std::expected<void, std::string> do_upload_sftp(const UploadConfig& config, EventSink& events);

// The folder transfer loop shared by the three protocols.
std::expected<void, Failure> run_transfer_loop(TransferSession& session, const UploadConfig& config,
                                               EventSink& events);

}  // namespace orvane::transfer
