// hostile-peer: one of the test peers' misbehaviours on a loopback port, for
// measuring a client by hand (time, memory, CPU) against it.
//   hostile-peer SCENARIO [LIFETIME_SECONDS] [MAX_MIB]
// Prints the port, serves one connection, exits when it is done or when the
// lifetime or the byte budget is spent.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "tests/support/hostile_peer.hpp"

int main(int argc, char** argv) {
    using namespace std::chrono_literals;
    if (argc < 2) {
        std::fprintf(stderr, "usage: hostile-peer SCENARIO [LIFETIME_SECONDS] [MAX_MIB]\n");
        return 2;
    }
    auto handler = orvane::testing::hostile_scenario(argv[1]);
    if (!handler) {
        std::fprintf(stderr, "hostile-peer: unknown scenario %s\n", argv[1]);
        return 2;
    }
    orvane::testing::PeerLimits limits;
    limits.lifetime = std::chrono::seconds(argc > 2 ? std::stoi(argv[2]) : 200);
    limits.max_bytes = (argc > 3 ? std::stoull(argv[3]) : 1ull << 20) << 20;
    orvane::testing::HostilePeer peer(*handler, limits);
    std::printf("%u\n", static_cast<unsigned>(peer.port()));
    std::fflush(stdout);
    while (peer.finished_connections() == 0 && peer.budget_left()) {
        std::this_thread::sleep_for(20ms);
    }
    std::fprintf(stderr, "hostile-peer: sent %llu bytes\n",
                 static_cast<unsigned long long>(peer.bytes_sent()));
    return 0;
}
