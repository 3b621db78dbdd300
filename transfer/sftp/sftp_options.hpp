#pragma once

#include <chrono>
#include <optional>

#include "common/stop.hpp"
#include "transfer/session/connection_report.hpp"

namespace orvane::transfer {

// How an SFTP session is opened and how long its waits may take.
struct SftpOptions {
    // Limit on each wait for the server once connected (handshake,
    // authentication, every SFTP request), so a server that stops answering
    // fails the job instead of hanging it.
    std::chrono::milliseconds request_timeout{60'000};
    // The limit of each SFTP request once the session is open (the upload's
    // requests) when set; opening it keeps request_timeout.
    std::optional<std::chrono::milliseconds> after_open_request_timeout{};
    // The whole SSH handshake, from its start: a server that trickles or
    // floods lines before its banner cannot hold the job longer (each wait
    // above is limited on its own only).
    std::chrono::milliseconds handshake_limit{60'000};
    // How long the server's first line is awaited before the handshake: an
    // FTP server's greeting is recognised within it. A server that says
    // nothing in that time still gets the whole handshake.
    std::chrono::milliseconds greeting_limit{5'000};
    // Told why the session could not open when the user can act on it: a
    // host key to decide on, or a server that speaks FTP.
    ConnectionReport* report = nullptr;
    // A stop request cuts the connection while the session is being opened,
    // and ends a store at its next write.
    orvane::StopToken stop{};
};

}  // namespace orvane::transfer
