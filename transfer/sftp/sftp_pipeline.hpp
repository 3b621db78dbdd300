#pragma once

// Requests of an SFTP upload kept in flight together, so that a file costs
// two round trips instead of four: the end of the file goes out with the
// size query, and the close of a file goes out with the open of the next.
// A server answers the requests of one channel in order, so the size is the
// one after the last write. Internal to the SFTP session code.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "common/failure.hpp"

#include "transfer/sftp/sftp_handles.hpp"

namespace orvane::transfer::sftp {

struct WriteEnd {
    // Why not every byte was accepted; nothing when all were.
    std::optional<Failure> write_failure;
    // The file's attributes after the last write; absent when the query failed.
    std::optional<LIBSSH2_SFTP_ATTRIBUTES> attributes;
};

// Drives one session's pipelined requests. The session stays in blocking
// mode between calls; each call switches it to non-blocking for its time
// and waits on the socket itself, each wait limited to the request limit.
// When a wait runs out or a request goes out only in part, the connection
// is cut: every later request then fails at once.
class SftpPipeline {
  public:
    SftpPipeline(LIBSSH2_SESSION* session, int fd, std::chrono::milliseconds limit)
        : session_(session), fd_(fd), limit_(limit) {}
    SftpPipeline(const SftpPipeline&) = delete;
    SftpPipeline& operator=(const SftpPipeline&) = delete;
    // Collects a close still pending (in blocking mode).
    ~SftpPipeline();

    // True when the channel's send window takes `rest` bytes of file data
    // plus the size query, so that no request is held back half-sent.
    static bool window_takes(LIBSSH2_SFTP* sftp, std::size_t rest);

    // Opens `path` for writing (created, truncated); the close still pending
    // is collected meanwhile.
    std::expected<SftpHandlePtr, Failure> open_for_writing(LIBSSH2_SFTP* sftp,
                                                           const std::string& path);

    // Sends `rest` (the end of the file, not yet accepted by the server) and
    // asks the file's attributes, both in flight at once. Only for a `rest`
    // that window_takes.
    WriteEnd finish_writing(LIBSSH2_SFTP_HANDLE* file, std::span<const std::byte> rest);

    // Sends the close of `file`; its answer is collected by the next call.
    void close_later(SftpHandlePtr file);

    // Collects the close still pending, if any. Before any request made
    // outside this class.
    void settle();

  private:
    LIBSSH2_SESSION* session_;
    int fd_;
    std::chrono::milliseconds limit_;
    SftpHandlePtr closing_;  // its close sent, the answer not yet read
};

}  // namespace orvane::transfer::sftp
