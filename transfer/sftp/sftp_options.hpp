#pragma once

#include <chrono>

#include "transfer/session/session_login.hpp"

namespace orvane::transfer {

// How an SFTP session is opened, beyond what every session is opened with
// (CommonSessionOptions: wait_limit bounds the handshake, the authentication
// and every SFTP request; a stop request also ends a store at its next write).
struct SftpOptions : CommonSessionOptions {
    // The whole SSH handshake, from its start: a server that trickles or
    // floods lines before its banner cannot hold the job longer (each wait
    // is limited on its own only).
    std::chrono::milliseconds handshake_limit{60'000};
};

}  // namespace orvane::transfer
