// What the page's start asks before it shows the offline screen, on a
// machine with loopback alone (the offline link): no network, yet a server on
// loopback takes the connection and one that is not there does not; and an
// interface that comes up counts at the next question (nothing is cached).
#include <gtest/gtest.h>

#include <optional>

#include "tests/child_process.hpp"
#include "tests/links/test_link.hpp"
#include "tests/support/unanswering_listeners.hpp"
#include "transfer/net/network_state.hpp"

namespace orvane::testing {
namespace {

using testing_support::links_unavailable;
using testing_support::TestLink;
using transfer::network_state;
using transfer::NetworkState;

TEST(NetworkState, LoopbackAloneIsNoNetworkYetItsServersAreReachable) {
    if (auto why = links_unavailable()) {
        GTEST_SKIP() << *why;
    }
    const TestLink link = TestLink::offline();
    struct Seen {
        NetworkState none, server, closed;
    };
    const Seen seen = link.in_client([] {
        const UniqueFd server = listener(4);  // opened inside: in the link's namespace
        const ClosedPort closed;
        return Seen{network_state(), network_state("127.0.0.1", port_of(server)),
                    network_state("127.0.0.1", closed.port())};
    });
    EXPECT_FALSE(seen.none.has_network);
    EXPECT_EQ(seen.none.server_reachable, std::nullopt);
    EXPECT_FALSE(seen.server.has_network);
    EXPECT_EQ(seen.server.server_reachable, true);
    EXPECT_EQ(seen.closed.server_reachable, false);

    // A LAN comes up (an interface with an address and a carrier, no route to
    // anywhere else).
    const std::string ns = link.client_namespace();
    for (const std::vector<std::string>& step : std::vector<std::vector<std::string>>{
             {"-n", ns, "link", "add", "lan0", "type", "veth", "peer", "name", "lan1"},
             {"-n", ns, "addr", "add", "10.99.0.1/24", "dev", "lan0"},
             {"-n", ns, "link", "set", "lan1", "up"},
             {"-n", ns, "link", "set", "lan0", "up"}}) {
        const auto run = testing_support::run_program("/usr/sbin/ip", step);
        ASSERT_EQ(run.exit_status, 0) << run.err;
    }
    EXPECT_TRUE(link.in_client([] { return network_state().has_network; }));
}

}  // namespace
}  // namespace orvane::testing
