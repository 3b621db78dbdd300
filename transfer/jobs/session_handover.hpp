#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/stop.hpp"
#include "transfer/session/transfer_session.hpp"
#include "transfer/session/upload_config.hpp"

namespace orvane::transfer {

// How long a session kept for the upload waits for it before it is closed.
inline constexpr std::chrono::milliseconds kHandoverIdleLimit{5'000};

// The session a remote check has just logged in with (SFTP, or the FTP or
// FTPS control connection), kept a few seconds for the upload that usually
// follows with the same request, so that the upload does not connect,
// handshake and log in a second time (a login alone can take the server half
// a second). It is handed over only to a request with the same protocol,
// host, port, user name, password, host-key decision and character set of
// names, and only before the idle limit while its connection is still quiet;
// otherwise it is closed politely. One session at most: keeping another closes the first. Owned by
// whoever runs both commands (the dispatcher); safe to use from several
// threads.
//
// Only requests that may use several connections take part: with one
// connection the check and the upload each open and close their own session,
// as they always did.
class SessionHandover {
  public:
    explicit SessionHandover(std::chrono::milliseconds idle_limit = kHandoverIdleLimit);
    ~SessionHandover();  // closes what it still holds
    SessionHandover(const SessionHandover&) = delete;
    SessionHandover& operator=(const SessionHandover&) = delete;

    // Whether a session opened for `config` may be kept for its upload.
    static bool takes_part(const UploadConfig& config);

    // Keeps `session`, logged in for `config` and ready for its upload (an
    // FTP session in binary mode), until the idle limit.
    void keep(const UploadConfig& config, std::unique_ptr<TransferSession> session);

    // The session kept for a request like `config`, now following `stop`
    // (a stop request ends its stores as it would a session of the upload's
    // own). Nothing when none is kept, when it was kept for another request
    // (that one is closed) or when the server has closed its connection.
    std::unique_ptr<TransferSession> take(const UploadConfig& config, orvane::StopToken stop);

    // Whether a session is kept now.
    bool holds();

  private:
    struct Kept {
        std::string key;
        std::chrono::steady_clock::time_point until;
        std::unique_ptr<TransferSession> session;
    };

    // Closes the kept session once its time is up.
    void expire();
    std::optional<Kept> take_kept_locked();

    const std::chrono::milliseconds idle_limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Kept> kept_;
    bool ending_ = false;
    std::thread closer_;  // started with the first session kept; last, so it goes first
};

}  // namespace orvane::transfer
