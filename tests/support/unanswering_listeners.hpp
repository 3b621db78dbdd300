#pragma once

// Loopback listeners that never answer a client: one that accepts into its
// queue and never speaks, and one whose queue is full so that a connection to
// it is never completed; and a port on which nothing listens.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "common/unique_fd.hpp"

namespace orvane::testing {

using namespace std::chrono_literals;

inline sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A socket listening on a free loopback port that nobody ever accepts on.
inline UniqueFd listener(int backlog) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = loopback(0);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd.get(), backlog), 0);
    return fd;
}

inline std::uint16_t port_of(const UniqueFd& fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A port on which nothing listens, on any address of either family, for as
// long as the object lives: held by a socket bound to it that never listens,
// so a connection there is refused at once, and neither another program's
// server nor a connection's own source port can take the number meanwhile (a
// port merely freed again may be, by tests running beside this one).
class ClosedPort {
  public:
    ClosedPort() : fd_(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const int v6_only = 0;
        EXPECT_EQ(::setsockopt(fd_.get(), IPPROTO_IPV6, IPV6_V6ONLY, &v6_only, sizeof v6_only), 0);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }

    std::uint16_t port() const {
        sockaddr_in6 address{};
        socklen_t length = sizeof address;
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin6_port);
    }

  private:
    UniqueFd fd_;
};

// Waits up to 5 s until the listener's accept queue holds more connections than
// its backlog, the point from which the kernel drops new SYNs. For a listening
// socket, TCP_INFO reports the queue length as tcpi_unacked and the backlog as
// tcpi_sacked.
inline bool accept_queue_full(const UniqueFd& listening) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        tcp_info info{};
        socklen_t length = sizeof info;
        if (::getsockopt(listening.get(), IPPROTO_TCP, TCP_INFO, &info, &length) != 0) {
            return false;
        }
        if (info.tcpi_unacked > info.tcpi_sacked) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// A listener whose accept queue is full: its kernel drops further SYNs, so a
// connection to it is never completed.
struct FullListener {
    UniqueFd listening = listener(0);
    std::vector<UniqueFd> fillers;

    FullListener() {
        const sockaddr_in address = loopback(port_of(listening));
        for (int i = 0; i < 3; ++i) {
            UniqueFd filler(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            ::connect(filler.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
            fillers.push_back(std::move(filler));
        }
        if (!accept_queue_full(listening)) {
            ADD_FAILURE() << "the fillers did not fill the accept queue within 5 s";
        }
    }
};

}  // namespace orvane::testing
