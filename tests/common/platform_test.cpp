// The calls that differ between Linux and macOS, on the system the tests run on.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "common/os_error.hpp"
#include "common/platform.hpp"

namespace orvane {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testing::AnyOf;
using testing::HasSubstr;

// A failed fcntl returns -1, which has every bit set, so without the sign check a bad descriptor
// would seem to carry the flag.
bool has_flag(int fd, int get, int flag) {
    int flags = ::fcntl(fd, get);
    return flags >= 0 && (flags & flag) != 0;
}

TEST(Platform, StreamSocketsAreNonBlockingAndCloseOnExec) {
    auto fd = platform::open_stream_socket(AF_INET);
    ASSERT_TRUE(fd.has_value()) << os_error_text(fd.error());
    EXPECT_TRUE(has_flag(fd->get(), F_GETFL, O_NONBLOCK));
    EXPECT_TRUE(has_flag(fd->get(), F_GETFD, FD_CLOEXEC));

    // No address family has the number -1, so the socket call fails and its errno value has to
    // come back as the error.
    auto unknown = platform::open_stream_socket(-1);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error(), EAFNOSUPPORT);
}

TEST(Platform, BlockingModeAndCloseOnExecAreSetAndCleared) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    UniqueFd a(fds[0]), b(fds[1]);
    // The flags before the change, with O_NONBLOCK masked out. The comparison after clearing shows
    // that the other status flags survived both calls.
    int other_flags = ::fcntl(a.get(), F_GETFL) & ~O_NONBLOCK;

    ASSERT_TRUE(platform::set_nonblocking(a.get(), true).has_value());
    EXPECT_TRUE(has_flag(a.get(), F_GETFL, O_NONBLOCK));
    ASSERT_TRUE(platform::set_nonblocking(a.get(), false).has_value());
    EXPECT_FALSE(has_flag(a.get(), F_GETFL, O_NONBLOCK));
    EXPECT_EQ(::fcntl(a.get(), F_GETFL), other_flags);

    // socketpair was called without SOCK_CLOEXEC, so the flag starts clear and its later presence
    // is due to set_close_on_exec alone.
    EXPECT_FALSE(has_flag(a.get(), F_GETFD, FD_CLOEXEC));
    ASSERT_TRUE(platform::set_close_on_exec(a.get()).has_value());
    EXPECT_TRUE(has_flag(a.get(), F_GETFD, FD_CLOEXEC));

    // The number is kept because reset closes the descriptor. Nothing is opened in between, so
    // both calls meet an unused number and report EBADF.
    int closed = b.get();
    b.reset();
    EXPECT_EQ(platform::set_nonblocking(closed, true).error(), EBADF);
    EXPECT_EQ(platform::set_close_on_exec(closed).error(), EBADF);
}

// A TCP peer that resets: the sends after it fail, the second with EPIPE, and
// the test process lives on (SIGPIPE keeps its default action: death).
TEST(Platform, SendToAResetPeerFailsInsteadOfRaisingSigpipe) {
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    ASSERT_EQ(::bind(listener.get(), raw, length), 0);
    ASSERT_EQ(::listen(listener.get(), 1), 0);
    // The port was left at zero, so bind let the system pick a free one. getsockname writes it
    // into address, which connect then uses through the same pointer.
    ASSERT_EQ(::getsockname(listener.get(), raw, &length), 0);

    auto client = platform::open_stream_socket(AF_INET);
    ASSERT_TRUE(client.has_value());
    int rc = ::connect(client->get(), raw, length);
    // On a non-blocking socket connect may return before the handshake ends. The blocking accept
    // below then waits for the connection.
    ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << os_error_text(errno);
    UniqueFd accepted(::accept(listener.get(), nullptr, nullptr));
    ASSERT_TRUE(accepted);
    // Lingering switched on with a time of zero makes the close send a reset instead of an orderly
    // end of stream.
    linger abort{1, 0};
    ASSERT_EQ(::setsockopt(accepted.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    accepted.reset();

    // Sending before the reset has arrived could succeed, so the loop waits for it in steps of 50
    // ms. poll reports POLLHUP and POLLERR without their being asked for.
    const auto deadline = Clock::now() + 10s;
    for (;;) {
        pollfd entry{client->get(), POLLIN, 0};
        ASSERT_GE(::poll(&entry, 1, 50), 0);
        if ((entry.revents & (POLLHUP | POLLERR)) != 0) {
            break;
        }
        ASSERT_LT(Clock::now(), deadline) << "the peer's reset never arrived";
    }
    const char byte = 'x';
    std::vector<int> errors;
    // The first send may still collect the pending ECONNRESET. Once that error has been taken, the
    // socket just counts as closed for writing, so the last attempt must give EPIPE.
    for (int attempt = 0; attempt < 3; ++attempt) {
        ASSERT_EQ(platform::send_without_sigpipe(client->get(), &byte, 1), -1);
        errors.push_back(errno);
        EXPECT_THAT(errno, AnyOf(ECONNRESET, EPIPE));
    }
    EXPECT_EQ(errors.back(), EPIPE);
}

TEST(Platform, ErrorDescriptions) {
    char buffer[256];
    EXPECT_STREQ(platform::error_description(ECONNREFUSED, buffer), "Connection refused");
    EXPECT_STREQ(platform::error_description(EACCES, buffer), "Permission denied");
    EXPECT_THAT(platform::error_description(99'999, buffer), HasSubstr("99999"));
    // A buffer too small for the text still gives a terminated string.
    char small[4];
    std::string cut = platform::error_description(99'999, small);
    // Of the four bytes one is needed for the terminator, which leaves at most three characters.
    EXPECT_LE(cut.size(), sizeof small - 1);
    // An empty span has no room even for a terminator, so the text expected here cannot come from
    // the buffer.
    EXPECT_STREQ(platform::error_description(ECONNREFUSED, std::span<char>()), "Unknown error");

    EXPECT_EQ(os_error_text(ECONNREFUSED),
              "Connection refused (os error " + std::to_string(ECONNREFUSED) + ")");
}

}  // namespace
}  // namespace orvane
