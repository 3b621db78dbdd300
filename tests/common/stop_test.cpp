// The stop request shared by the dispatcher and a running upload.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/stop.hpp"

namespace orvane {
namespace {

using namespace std::chrono_literals;

TEST(Stop, ActionsRunOnceOnTheRequestOrAtOnceWhenItCameBefore) {
    StopSource source;
    int before = 0;
    int released = 0;
    StopCallback registered(source.get_token(), [&] { ++before; });
    StopCallback let_go(source.get_token(), [&] { ++released; });
    let_go.release();
    EXPECT_FALSE(source.get_token().stop_requested());

    EXPECT_TRUE(source.request_stop());
    EXPECT_FALSE(source.request_stop());  // asked once only
    EXPECT_EQ(before, 1);
    EXPECT_EQ(released, 0);
    EXPECT_TRUE(source.get_token().stop_requested());

    int after = 0;
    StopCallback late(source.get_token(), [&] { ++after; });
    EXPECT_EQ(after, 1);
}

TEST(Stop, ADefaultTokenIsNeverStopped) {
    StopToken never;
    int ran = 0;
    StopCallback callback(never, [&] { ++ran; });
    EXPECT_FALSE(never.stop_requested());
    EXPECT_FALSE(never.wait_for_stop(1ms));
    EXPECT_EQ(ran, 0);
}

// A pause ends when the stop comes from another thread, long before its end.
TEST(Stop, APauseEndsOnTheRequest) {
    StopSource source;
    const auto started = std::chrono::steady_clock::now();
    std::thread asker([&] { source.request_stop(); });
    const bool stopped = source.get_token().wait_for_stop(10min);
    asker.join();
    EXPECT_TRUE(stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5min);
}

}  // namespace
}  // namespace orvane
