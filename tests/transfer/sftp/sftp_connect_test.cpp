// Opening an SFTP session against peers that are not SSH servers: no server
// at all, a full accept queue, a listener that never speaks, a name that does
// not resolve. No real sshd needed.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/sftp_test_support.hpp"
#include "tests/support/unanswering_listeners.hpp"
#include "transfer/sftp/sftp_connect.hpp"
#include "transfer/sftp/sftp_session.hpp"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using transfer::open_sftp_session;

transfer::UploadConfig config_for_port(std::uint16_t port) {
    transfer::UploadConfig config;
    config.host = "127.0.0.1";
    config.username = "nobody";
    config.password = "secret";
    config.port = port;
    config.protocol = transfer::Protocol::sftp;
    config.remote_path = "/";
    config.local_path = "/nonexistent";
    return config;
}

TEST(SftpConnect, ClosedPortIsRefusedAtOnce) {
    const ClosedPort closed;
    ScopedHome home;
    const auto started = Clock::now();
    auto session = open_sftp_session(config_for_port(closed.port()));
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().text, "Connessione fallita: Connection refused (os error 111)");
    EXPECT_LT(Clock::now() - started, 5s) << "a refusal must not wait for the connect limit";
}

// With its accept queue full, the listener's kernel drops further SYNs, so the
// connection is never completed: the attempt ends at the 10-second limit.
TEST(SftpConnect, ConnectionNeverCompletedEndsAfterTenSeconds) {
    FullListener full;

    ScopedHome home;
    const auto started = Clock::now();
    auto session = open_sftp_session(config_for_port(port_of(full.listening)));
    const auto waited = Clock::now() - started;
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().text,
              "Connessione SFTP scaduta. Verifica che il server supporti SSH oppure usa FTP.");
    EXPECT_GE(waited, 9500ms);
    EXPECT_LT(waited, 20s);
}

// The kernel completes the TCP handshake for a queued connection, but no SSH
// banner ever comes: the request time limit ends the handshake.
TEST(SftpConnect, ServerThatNeverSpeaksSshFailsAtTheTimeLimit) {
    UniqueFd silent = listener(4);
    ScopedHome home;
    const auto started = Clock::now();
    auto session = open_sftp_session(config_for_port(port_of(silent)),
                                     transfer::SftpOptions{.request_timeout = 1500ms});
    const auto waited = Clock::now() - started;
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().text,
              "Handshake SSH fallito: [Session(-9)] Timed out waiting on socket");
    EXPECT_GE(waited, 1400ms);
    EXPECT_LT(waited, 15s);
}

TEST(SftpConnect, NameThatDoesNotResolve) {
    ScopedHome home;
    auto config = config_for_port(22);
    config.host = "no such host.invalid";  // refused by the resolver itself, DNS or not
    auto session = open_sftp_session(config);
    ASSERT_FALSE(session);
    EXPECT_TRUE(session.error().text.starts_with(
        "Impossibile risolvere l'indirizzo: failed to lookup address information: "))
        << session.error().text;
}

// Waits up to 5 seconds for a connection on `listening`; true when one came.
bool accepted_within_5s(const UniqueFd& listening) {
    pollfd entry{listening.get(), POLLIN, 0};
    if (::poll(&entry, 1, 5000) != 1) {
        return false;
    }
    UniqueFd accepted(::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
    return accepted.get() >= 0;
}

// A name may resolve to ::1 first while the server listens on 127.0.0.1 only.
TEST(SftpConnectAddresses, AddressWithoutListenerIsPassedOver) {
    UniqueFd server = listener(4);
    const std::vector<transfer::SocketAddress> addresses = {
        socket_address("::1", port_of(server)), socket_address("127.0.0.1", port_of(server))};
    auto socket = transfer::sftp::connect_ssh_addresses(addresses);
    ASSERT_TRUE(socket) << socket.error().text;
    EXPECT_TRUE(accepted_within_5s(server)) << "the connection did not reach the listener";
}

TEST(SftpConnectAddresses, FailuresEndWithTheLastAddresssError) {
    const ClosedPort closed;
    const std::uint16_t port = closed.port();
    const std::vector<transfer::SocketAddress> addresses = {socket_address("::1", port),
                                                            socket_address("127.0.0.1", port)};
    const auto started = Clock::now();
    auto socket = transfer::sftp::connect_ssh_addresses(addresses);
    ASSERT_FALSE(socket);
    EXPECT_EQ(socket.error().text, "Connessione fallita: Connection refused (os error 111)");
    EXPECT_LT(Clock::now() - started, 5s);

    auto none = transfer::sftp::connect_ssh_addresses({});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text, "Impossibile risolvere l'indirizzo del server");
}

// An address whose connection never completes uses up the one 10-second
// limit: the next address is not tried after it.
TEST(SftpConnectAddresses, AllAddressesShareTheTenSeconds) {
    FullListener full;
    UniqueFd answering = listener(4);
    const std::vector<transfer::SocketAddress> addresses = {
        socket_address("127.0.0.1", port_of(full.listening)),
        socket_address("127.0.0.1", port_of(answering))};

    const auto started = Clock::now();
    auto socket = transfer::sftp::connect_ssh_addresses(addresses);
    const auto waited = Clock::now() - started;
    ASSERT_FALSE(socket);
    EXPECT_EQ(socket.error().text,
              "Connessione SFTP scaduta. Verifica che il server supporti SSH oppure usa FTP.");
    EXPECT_GE(waited, 9500ms);
    EXPECT_LT(waited, 15s);
    pollfd entry{answering.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&entry, 1, 0), 0) << "the address after the limit was tried";
}

}  // namespace
}  // namespace orvane::testing
