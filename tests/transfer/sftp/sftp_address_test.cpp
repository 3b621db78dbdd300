// The SFTP connect step against the real sshd, which listens on 127.0.0.1
// only, given the addresses a name such as localhost may resolve to: ::1
// first, then 127.0.0.1.

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/sftp_test_support.hpp"
#include "transfer/sftp/sftp_connect.hpp"

namespace orvane::testing {
namespace {

// The first line the server sends, read within 10 seconds.
std::string banner_of(int fd) {
    std::string line;
    while (line.find('\n') == std::string::npos && line.size() < 256) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 10'000) != 1) {
            ADD_FAILURE() << "no banner within 10 seconds; so far: " << line;
            break;
        }
        char buffer[256];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        line.append(buffer, static_cast<std::size_t>(n));
    }
    return line;
}

TEST(SftpAddresses, ReachesTheServerAfterAnAddressWhereNothingListens) {
    const std::uint16_t port = TestServers::get().port("ORVANE_TEST_SFTP_PORT");
    const std::vector<transfer::SocketAddress> addresses = {socket_address("::1", port),
                                                            socket_address("127.0.0.1", port)};
    auto socket = transfer::sftp::connect_ssh_addresses(addresses);
    ASSERT_TRUE(socket) << socket.error().text;
    EXPECT_TRUE(banner_of(socket->get()).starts_with("SSH-2.0-"));
}

}  // namespace
}  // namespace orvane::testing
