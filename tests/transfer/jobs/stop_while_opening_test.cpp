// A stop request ends every wait of opening an upload's FTP or SFTP session
// at once: the TCP connect to a server whose accept queue is full, the look at
// the first line of a server that accepts and never speaks, and the login or
// SSH handshake of a server that greets and then falls silent. Each of those
// waits has its own limit of 5 seconds or more; the stop must win well before.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "common/stop.hpp"
#include "tests/support/sftp_test_support.hpp"
#include "tests/support/unanswering_listeners.hpp"
#include "transfer/jobs/upload_job.hpp"
#include "transfer/run/stderr_diagnostics.hpp"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using transfer::Protocol;

// From the stop request to the failed open.
constexpr auto kStopLimit = 1s;
// How long the peer side waits for the client to reach the wait under test.
constexpr auto kReachLimit = 5s;

enum class Peer {
    full_queue,          // the SYN is dropped: the connect never completes
    silent,              // accepted by the kernel, never a byte
    greets_then_silent,  // a greeting or banner, then nothing
};

struct Case {
    const char* name;
    Protocol protocol;
    Peer peer;
};

// Whether a socket of this machine is in SYN_SENT towards 127.0.0.1:`port`.
bool syn_sent_to(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (remote == wanted && state == "02") {
            return true;
        }
    }
    return false;
}

// Waits until `condition` holds, `kReachLimit` at most.
template <typename Condition>
bool within_reach_limit(Condition condition) {
    const auto deadline = Clock::now() + kReachLimit;
    while (Clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// Reads from `fd` until `marker` came, `kReachLimit` at most.
bool received(const UniqueFd& fd, std::string_view marker) {
    std::string seen;
    const auto deadline = Clock::now() + kReachLimit;
    while (Clock::now() < deadline) {
        pollfd entry{fd.get(), POLLIN, 0};
        if (::poll(&entry, 1, 50) == 1) {
            char buffer[512];
            ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, 0);
            if (got <= 0) {
                return false;
            }
            seen.append(buffer, static_cast<std::size_t>(got));
            if (seen.find(marker) != std::string::npos) {
                return true;
            }
        }
    }
    return false;
}

// The peer of one case, and the thread that asks for the stop once the
// client is inside the wait under test.
class StoppingPeer {
  public:
    explicit StoppingPeer(const Case& c) : case_(c) {
        if (c.peer == Peer::full_queue) {
            full_.emplace();
        } else {
            listening_ = listener(4);
        }
        thread_ = std::thread([this] { run(); });
    }
    ~StoppingPeer() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    StoppingPeer(const StoppingPeer&) = delete;
    StoppingPeer& operator=(const StoppingPeer&) = delete;

    std::uint16_t port() const { return port_of(full_ ? full_->listening : listening_); }
    orvane::StopToken token() const { return source_.get_token(); }

    // When the stop was requested; nothing when the client never reached the
    // wait (then `why_not` says where it stayed).
    std::optional<Clock::time_point> join() {
        thread_.join();
        return requested_at_;
    }
    const std::string& why_not() const { return why_not_; }

  private:
    void run() {
        if (reached_wait()) {
            requested_at_ = Clock::now();
        }
        // Asked in every case, so that a client that never got there ends too.
        source_.request_stop();
    }

    bool reached_wait() {
        const std::uint16_t peer_port = port();
        switch (case_.peer) {
            case Peer::full_queue:
                if (!within_reach_limit([&] { return syn_sent_to(peer_port); })) {
                    why_not_ = "no connect in SYN_SENT towards the peer";
                    return false;
                }
                return true;
            case Peer::silent:
                if (!within_reach_limit([&] {
                        pollfd entry{listening_.get(), POLLIN, 0};
                        return ::poll(&entry, 1, 0) == 1;
                    })) {
                    why_not_ = "no connection came to the silent peer";
                    return false;
                }
                return true;
            case Peer::greets_then_silent:
                break;
        }
        pollfd entry{listening_.get(), POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(std::chrono::milliseconds(kReachLimit).count())) !=
            1) {
            why_not_ = "no connection came to the peer";
            return false;
        }
        accepted_ = UniqueFd(::accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        const bool ftp = case_.protocol != Protocol::sftp;
        const std::string_view greeting = ftp ? "220 Ready\r\n" : "SSH-2.0-OpenSSH_9.2\r\n";
        ::send(accepted_.get(), greeting.data(), greeting.size(), MSG_NOSIGNAL);
        // The login's first command, or the client's own banner: from here
        // on the client waits for an answer that never comes.
        if (!received(accepted_, ftp ? "USER nobody\r\n" : "\r\n")) {
            why_not_ = "the client did not answer the greeting";
            return false;
        }
        return true;
    }

    Case case_;
    std::optional<FullListener> full_;
    UniqueFd listening_;
    UniqueFd accepted_;
    orvane::StopSource source_;
    std::optional<Clock::time_point> requested_at_;
    std::string why_not_;
    std::thread thread_;
};

transfer::UploadConfig config_for(const Case& c, std::uint16_t port) {
    transfer::UploadConfig config;
    config.host = "127.0.0.1";
    config.port = port;
    config.username = "nobody";
    config.password = "secret";
    config.protocol = c.protocol;
    config.remote_path = "/";
    config.local_path = "/nonexistent";
    return config;
}

// The upload of `c`'s protocol, which opens its first session; nothing is
// sent when the open fails.
std::expected<void, Failure> open_session(const Case& c, std::uint16_t port,
                                          const orvane::StopToken& stop) {
    RecordingSink sink;
    transfer::StderrDiagnostics diagnostics;
    auto done = transfer::upload_folder(config_for(c, port), sink, transfer::SessionOptions{},
                                        diagnostics, {}, stop);
    EXPECT_TRUE(sink.events().empty());
    return done;
}

class StopWhileOpening : public ::testing::TestWithParam<Case> {};

TEST_P(StopWhileOpening, EndsTheWaitAtOnceAsACancel) {
    const Case& c = GetParam();
    ScopedHome home;
    StoppingPeer peer(c);
    auto opened = open_session(c, peer.port(), peer.token());
    const auto ended = Clock::now();
    const auto requested_at = peer.join();
    ASSERT_TRUE(requested_at) << "the client never reached the wait: " << peer.why_not();
    ASSERT_FALSE(opened) << "a session opened against a peer that never answers";
    EXPECT_EQ(opened.error().kind, Failure::Kind::cancelled) << opened.error().text;
    EXPECT_EQ(opened.error().text, "Upload annullato.");
    EXPECT_LT(ended - *requested_at, kStopLimit)
        << std::chrono::duration_cast<std::chrono::milliseconds>(ended - *requested_at).count()
        << " ms from the stop request to the end of the open";
}

INSTANTIATE_TEST_SUITE_P(
    EveryWait, StopWhileOpening,
    ::testing::Values(Case{"ftp_connect", Protocol::ftp, Peer::full_queue},
                      Case{"ftp_first_line", Protocol::ftp, Peer::silent},
                      Case{"ftp_login", Protocol::ftp, Peer::greets_then_silent},
                      Case{"sftp_connect", Protocol::sftp, Peer::full_queue},
                      Case{"sftp_first_line", Protocol::sftp, Peer::silent},
                      Case{"sftp_handshake", Protocol::sftp, Peer::greets_then_silent}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::testing
