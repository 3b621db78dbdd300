// The SSH handshake against a scripted peer that sends lines before its
// banner without end: no real sshd can be made to do that.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/hostile_peer.hpp"
#include "transfer/session/upload_config.hpp"
#include "transfer/sftp/sftp_session.hpp"

namespace orvane::transfer {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(HostileSsh, EndlessLinesBeforeTheBannerEndAtTheHandshakeDeadline) {
    orvane::testing::HostilePeer peer(*orvane::testing::hostile_scenario("ssh-preamble"));
    SftpOptions options;
    options.handshake_limit = 1500ms;
    UploadConfig config{"127.0.0.1",    "user", "secret",      peer.port(),
                        Protocol::sftp, "/x",   "/nonexistent"};

    auto start = Clock::now();
    auto session = open_sftp_session(login_of(config), options);
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error().text,
              "Handshake SSH fallito: [Session(-9)] the handshake did not finish within 1500 ms");
    EXPECT_LT(elapsed, 10.0);
}

}  // namespace
}  // namespace orvane::transfer
