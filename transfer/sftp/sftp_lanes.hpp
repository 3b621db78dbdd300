#pragma once

// Several files in flight over one SSH session. The lanes of a run share one
// SFTP channel: each lane sends its own requests (open, writes, size query,
// close) beside the others', and the answers are matched to their requests
// by id, in whatever order the server gives them. One session then carries
// what several sessions would, without their handshakes and server processes.

#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>

#include "common/failure.hpp"
#include "transfer/session/transfer_session.hpp"
#include "transfer/session/upload_config.hpp"
#include "transfer/sftp/sftp_session.hpp"

namespace orvane::transfer {

namespace sftp {
class SharedChannel;
}

// Hands out lanes: the first one opens a new SSH session with its SFTP
// channel (the texts and kinds of open_sftp_session), the next
// `per_session - 1` share it, and the one after opens the next session. A
// session whose connection is lost gets no further lanes. Safe to call from
// several threads at once.
class SftpLaneSource {
  public:
    SftpLaneSource(UploadConfig config, SftpOptions options, std::size_t per_session);
    ~SftpLaneSource();
    SftpLaneSource(const SftpLaneSource&) = delete;
    SftpLaneSource& operator=(const SftpLaneSource&) = delete;

    std::expected<std::unique_ptr<TransferSession>, Failure> open();

  private:
    std::mutex mutex_;
    const UploadConfig config_;
    const SftpOptions options_;
    const std::size_t per_session_;
    // The session still handing out lanes, held here until all of them are
    // out: a lane that starts late (its session was opened while the others
    // waited) still finds it, even when the lanes before it are done.
    std::shared_ptr<sftp::SharedChannel> filling_;
    std::size_t handed_out_ = 0;  // lanes of filling_
};

}  // namespace orvane::transfer
