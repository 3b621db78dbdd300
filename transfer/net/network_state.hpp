#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace orvane::transfer {

// What the machine's network looks like at this moment, read afresh at every
// call (no cache: a route added a moment ago counts).
struct NetworkState {
    // An interface other than loopback is up and has an address: a LAN, a
    // Wi-Fi, a VPN. A machine with loopback alone has no network at all.
    bool has_network = false;
    // The server asked about took a TCP connection (unset when none was asked about).
    std::optional<bool> server_reachable;
};

// How long the server gets to take the connection.
inline constexpr std::chrono::milliseconds kReachableLimit{3'000};

// The machine's network, and whether `host`:`port` takes a connection when a
// host is given (a server on the LAN or on loopback is reachable without any
// route to the internet).
NetworkState network_state(const std::string& host = {}, std::uint16_t port = 0,
                           std::chrono::milliseconds limit = kReachableLimit);

}  // namespace orvane::transfer
