#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/stop.hpp"

namespace orvane::transfer {

// What a session logs in with: the server, the user, and what the user has
// decided to trust. (A certificate the user pinned is looked up by host and
// port in the pins, cert_pins.hpp, when the TLS handshake needs it.)
struct SessionLogin {
    std::string host;
    std::uint16_t port = 0;
    std::string username;
    std::string password;  // never logged, never in an event or error
    // An SFTP host key never seen before is recorded at this first contact.
    // Without it such a key is refused, so that the user can check it first.
    bool accept_new_host_key = false;
};

// What every session is opened with, whatever its protocol.
struct CommonSessionOptions {
    // Limit on each wait for the server (a reply, the handshake, a request),
    // so a server that stops answering fails the step instead of hanging the
    // job.
    std::chrono::milliseconds wait_limit{60'000};
    // The limit of each wait once the session is open (the upload's steps)
    // when set; opening it keeps wait_limit.
    std::optional<std::chrono::milliseconds> after_open_wait_limit{};
    // How long the server's first line is looked at before the session goes
    // on: a server that speaks the other protocol is recognised within it. A
    // server that says nothing in that time still gets the whole wait_limit.
    std::chrono::milliseconds greeting_limit{5'000};
    // A stop request cuts the connection being opened and ends a store, so
    // that neither waits out its limit.
    orvane::StopToken stop{};

    // The limit of each wait once the session is open.
    std::chrono::milliseconds open_wait_limit() const {
        return after_open_wait_limit.value_or(wait_limit);
    }
};

}  // namespace orvane::transfer
