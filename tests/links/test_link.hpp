#pragma once

// Links like real ones for a test: a throttled, lossy, delayed or offline
// network made of network namespaces by scripts/test-links.sh (its header
// says what each link does and what it measured). The real servers run on
// the link's server side; the test runs its client on a thread inside the
// client side. setns(CLONE_NEWNET) moves only the calling thread, and a
// socket stays in the namespace it was opened in, whichever thread uses it
// later, so the rest of the test process keeps the host's network. Threads
// that the client starts from inside are inside too; threads that were
// running before (a pool made outside) are not.
//
//   class UploadOverSlowLink : public ::testing::Test {
//     protected:
//       void SetUp() override {
//           if (auto why = links_unavailable()) {
//               GTEST_SKIP() << *why;
//           }
//           link_.emplace(TestLink::delayed(20, "40mbit"));
//           servers_ = read_servers_env_file(link_->start_servers());
//       }
//       std::optional<TestLink> link_;  // goes with the fixture, servers and all
//   };
//   TEST_F(UploadOverSlowLink, ...) {
//       auto result = link_->in_client([&] { return upload_to(link_->server_address(), ...); });
//   }
//
// A command-line client runs inside with `run_in_client` (ip netns exec).
// Each link's name holds the test's PID and a random part, so cases run side
// by side under ctest -j. A link whose test was killed is removed by the next
// link made anywhere, and at the end of a ctest run (test_links_sweep).
// Making one costs about 20 ms (delayed: 0.2 s); removing it 20 ms, plus
// about 1.5 s when servers ran on it, whose start costs about 3 s.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tests/child_process.hpp"

namespace orvane::testing_support {

// Why this process cannot make links (they need root), or nothing.
std::optional<std::string> links_unavailable();

// Moves the calling thread into the named network namespace (as in
// /run/netns); throws std::system_error when it cannot.
void enter_network_namespace(const std::string& name);

// Runs `body` on a new thread inside the named network namespace; the
// future holds what it returns or throws.
template <class Body>
auto start_in_network_namespace(std::string name, Body body)
    -> std::future<std::invoke_result_t<Body&>> {
    return std::async(std::launch::async,
                      [name = std::move(name), body = std::move(body)]() mutable {
                          enter_network_namespace(name);
                          return body();
                      });
}

class TestLink {
  public:
    // One namespace whose loopback carries at most `rate` (tc's units:
    // "40mbit", "5mbit") in 1500-byte packets; client and servers on 127.0.0.1.
    static TestLink throttled(std::string_view rate);
    // The same cap on loopback's 64 KiB packets, which it drops.
    static TestLink lossy(std::string_view rate);
    // A client and a server namespace joined through a hub that delays each
    // frame `delay_ms` each way; with a `rate`, each side sends at most that.
    static TestLink delayed(int delay_ms, std::string_view rate = {});
    // Loopback only: no route out, no name server.
    static TestLink offline();

    TestLink(TestLink&& other) noexcept;
    TestLink& operator=(TestLink&&) = delete;
    TestLink(const TestLink&) = delete;
    TestLink& operator=(const TestLink&) = delete;
    // Stops the servers started on the link and every process left inside
    // it, and removes its namespaces.
    ~TestLink();

    const std::string& name() const { return name_; }
    const std::string& client_namespace() const { return client_namespace_; }
    // The client's own namespace for the links made of one.
    const std::string& server_namespace() const { return server_namespace_; }
    // Where the servers listen: 127.0.0.1, or the server side's address.
    const std::string& server_address() const { return server_address_; }

    // Runs `body` on a thread inside the client (server) side and returns
    // what it returns; what it throws is thrown here.
    template <class Body>
    auto in_client(Body body) const {
        return start_in_network_namespace(client_namespace_, std::move(body)).get();
    }
    template <class Body>
    auto in_server(Body body) const {
        return start_in_network_namespace(server_namespace_, std::move(body)).get();
    }

    // Starts the real test servers (scripts/test-servers.sh) on the server
    // side; returns their servers.env. They are stopped with the link, and
    // their state folder (the env file's) is removed with it.
    std::filesystem::path start_servers();

    // Runs `program` on the client side, as ip netns exec does.
    ProgramRun run_in_client(const std::string& program,
                             const std::vector<std::string>& arguments) const;

    // Packets the link's shapers have dropped so far.
    std::uint64_t dropped_packets() const;

  private:
    explicit TestLink(const std::vector<std::string>& make_arguments);

    std::string name_;
    std::string client_namespace_;
    std::string server_namespace_;
    std::string server_address_;
};

// The path of scripts/test-links.sh, for tests that drive it themselves.
const std::string& test_links_script();

}  // namespace orvane::testing_support
