// The links of scripts/test-links.sh do what they say: the throttled ones
// hold their cap, the lossy one drops, the delayed one costs its round trip,
// the offline one has no way out, the real servers answer on each, and no
// namespace, process or server outlives its link.
// Cost: about 21 s of case time, 7.5 s of wall time under ctest -j4, nearly
// all of it waiting on the links (the longest cases: servers over the delayed
// link 6.8 s, over the throttled one 5.4 s, the 5mbit transfer 4 s).

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.hpp"
#include "tests/links/test_link.hpp"
#include "tests/test_servers_env.hpp"

namespace orvane::testing_support {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

class LinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto why = links_unavailable()) {
            GTEST_SKIP() << *why;
        }
    }
};

ino_t inode_of(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// The network namespace of the calling thread.
ino_t this_threads_namespace() {
    return inode_of("/proc/thread-self/ns/net");
}

sockaddr_in ipv4(const std::string& address, std::uint16_t port) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &where.sin_addr);
    return where;
}

// A TCP listener on `address` with a port of the kernel's choice.
UniqueFd listen_on(const std::string& address) {
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in where = ipv4(address, 0);
    if (!listener ||
        ::bind(listener.get(), reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        ::listen(listener.get(), 8) != 0) {
        ADD_FAILURE() << "no listener on " << address << ": " << std::strerror(errno);
        return {};
    }
    return listener;
}

std::uint16_t port_of(const UniqueFd& socket) {
    sockaddr_in where{};
    socklen_t size = sizeof where;
    ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&where), &size);
    return ntohs(where.sin_port);
}

UniqueFd connect_to(const std::string& address, std::uint16_t port) {
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in where = ipv4(address, port);
    if (!socket ||
        ::connect(socket.get(), reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        return {};
    }
    return socket;
}

// True once `fd` has something to read, false when `timeout` passed first.
bool readable_within(const UniqueFd& fd, std::chrono::milliseconds timeout) {
    pollfd wanted{fd.get(), POLLIN, 0};
    return ::poll(&wanted, 1, static_cast<int>(timeout.count())) == 1;
}

// Reads what arrives until `deadline`, the peer's end, or `limit` bytes.
std::string read_until(const UniqueFd& fd, Clock::time_point deadline, std::size_t limit) {
    std::string text;
    char buffer[64 * 1024];
    while (text.size() < limit) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms || !readable_within(fd, left)) {
            break;
        }
        ssize_t n = ::read(fd.get(), buffer, std::min(sizeof buffer, limit - text.size()));
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// One line, without its end, read a byte at a time (a greeting: the server
// then waits for the client).
std::string read_line(const UniqueFd& fd, Clock::time_point deadline) {
    std::string line;
    for (std::string byte; (byte = read_until(fd, deadline, 1)).size() == 1 && byte != "\n";) {
        line += byte;
    }
    return line;
}

// A connection made inside a link: the client's end, and the server's end
// accepted from a listener on the server side.
struct Connection {
    UniqueFd client;
    UniqueFd server;
};

Connection connect_across(const TestLink& link) {
    UniqueFd listener = link.in_server([&] { return listen_on(link.server_address()); });
    const std::uint16_t port = port_of(listener);
    Connection connection;
    connection.client = link.in_client([&] { return connect_to(link.server_address(), port); });
    if (connection.client) {
        connection.server = UniqueFd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }
    return connection;
}

struct Transfer {
    std::size_t received = 0;
    double seconds = 0;
};

// Sends `bytes` from the client's end while the server's end reads them,
// until all arrived or `deadline` passed; the sockets are the link's, the
// threads this process's own.
Transfer send_across(Connection& connection, std::size_t bytes, Clock::time_point deadline) {
    const auto started = Clock::now();
    std::thread sender([&] {
        const std::string block(64 * 1024, 'x');
        std::size_t sent = 0;
        while (sent < bytes) {
            ssize_t n = ::send(connection.client.get(), block.data(),
                               std::min(block.size(), bytes - sent), MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            sent += static_cast<std::size_t>(n);
        }
    });
    Transfer transfer;
    transfer.received = read_until(connection.server, deadline, bytes).size();
    transfer.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    // A sender still blocked on a stalled link ends here.
    ::shutdown(connection.client.get(), SHUT_RDWR);
    sender.join();
    return transfer;
}

TEST_F(LinkTest, SocketsOpenedOnALinksThreadStayInItsNamespace) {
    TestLink link = TestLink::offline();
    const ino_t host = this_threads_namespace();
    struct Opened {
        ino_t thread_namespace;
        ino_t its_own_thread_namespace;
        UniqueFd listener;
    };
    Opened opened = link.in_client([] {
        // A client's own worker threads, started from inside, are inside too.
        ino_t worker = 0;
        std::thread([&] { worker = this_threads_namespace(); }).join();
        return Opened{this_threads_namespace(), worker, listen_on("127.0.0.1")};
    });
    ASSERT_TRUE(opened.listener);
    EXPECT_EQ(opened.thread_namespace, inode_of("/run/netns/" + link.client_namespace()));
    EXPECT_EQ(opened.its_own_thread_namespace, opened.thread_namespace);
    EXPECT_NE(opened.thread_namespace, host);
    EXPECT_EQ(this_threads_namespace(), host) << "the test's own thread left the host's network";

    // The same port on the host's loopback is another place: whatever answers
    // there (most likely nothing), the link's listener hears nothing.
    const std::uint16_t port = port_of(opened.listener);
    UniqueFd from_host = connect_to("127.0.0.1", port);
    EXPECT_FALSE(readable_within(opened.listener, 0ms));
    UniqueFd from_link = link.in_client([&] { return connect_to("127.0.0.1", port); });
    ASSERT_TRUE(from_link);
    EXPECT_TRUE(readable_within(opened.listener, 5s)) << "the listener is not where it was opened";
}

// One transfer per link; `at_least` is what the cap allows at best, with a
// wide margin: a link that lets more through has lost its cap. The deadline
// allows a tenth of the cap, so only a link that stalls misses it.
struct ThroughputCase {
    const char* name;
    TestLink (*make)();
    std::size_t bytes;
    double cap_mbit;
    double at_least_seconds;
    friend void PrintTo(const ThroughputCase& c, std::ostream* os) { *os << c.name; }
};

class LinkThroughput : public LinkTest, public ::testing::WithParamInterface<ThroughputCase> {};

TEST_P(LinkThroughput, HoldsItsCap) {
    const ThroughputCase& c = GetParam();
    TestLink link = c.make();
    Connection connection = connect_across(link);
    ASSERT_TRUE(connection.client && connection.server);
    const double cap_seconds = static_cast<double>(c.bytes) * 8 / (c.cap_mbit * 1e6);
    Transfer transfer =
        send_across(connection, c.bytes,
                    Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(10 * cap_seconds)));
    ASSERT_EQ(transfer.received, c.bytes) << "the link stalled";
    EXPECT_GE(transfer.seconds, c.at_least_seconds);
    const double mbit = static_cast<double>(c.bytes) * 8 / transfer.seconds / 1e6;
    RecordProperty("mbit_per_second", std::to_string(mbit));
    std::cout << c.name << ": " << c.bytes << " bytes in " << transfer.seconds << " s = " << mbit
              << " Mbit/s (cap " << c.cap_mbit << ")\n";
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinkThroughput,
    ::testing::Values(
        // 2 MiB at 5 Mbit/s: 3.4 s at best.
        ThroughputCase{"throttled_5mbit", [] { return TestLink::throttled("5mbit"); }, 2 << 20, 5,
                       2.5},
        // 4 MiB at 40 Mbit/s: 0.84 s at best.
        ThroughputCase{"throttled_40mbit", [] { return TestLink::throttled("40mbit"); }, 4 << 20,
                       40, 0.6},
        ThroughputCase{"delayed_40mbit", [] { return TestLink::delayed(20, "40mbit"); }, 4 << 20,
                       40, 0.6}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkTest, DelayedLinkCostsTwiceItsDelayPerRoundTrip) {
    TestLink link = TestLink::delayed(20);
    const auto before_connect = Clock::now();
    Connection connection = connect_across(link);
    const auto handshake = Clock::now() - before_connect;
    ASSERT_TRUE(connection.client && connection.server);
    // The SYN goes out and its answer comes back: one round trip.
    EXPECT_GE(handshake, 40ms);

    std::thread echo([&] {
        char byte;
        while (::read(connection.server.get(), &byte, 1) == 1 &&
               ::write(connection.server.get(), &byte, 1) == 1) {
        }
    });
    auto fastest = Clock::duration::max();
    for (int i = 0; i < 5; ++i) {
        const auto sent = Clock::now();
        ASSERT_EQ(::write(connection.client.get(), "p", 1), 1);
        ASSERT_EQ(read_until(connection.client, sent + 5s, 1), "p");
        fastest = std::min(fastest, Clock::now() - sent);
    }
    ::shutdown(connection.client.get(), SHUT_WR);
    echo.join();
    EXPECT_GE(fastest, 40ms);
    std::cout << "round trip: " << std::chrono::duration<double, std::milli>(fastest).count()
              << " ms at best\n";
}

TEST_F(LinkTest, LossyLinkCarriesShortExchangesAndDropsBulk) {
    TestLink link = TestLink::lossy("40mbit");
    Connection connection = connect_across(link);
    ASSERT_TRUE(connection.client && connection.server);
    // A command and its reply, as on a control connection.
    const std::string command = "STOR index.html\r\n";
    ASSERT_EQ(::write(connection.client.get(), command.data(), command.size()),
              static_cast<ssize_t>(command.size()));
    EXPECT_EQ(read_until(connection.server, Clock::now() + 5s, command.size()), command);

    // 1.5 s of bulk data: at the cap about 7 MB would arrive.
    Transfer transfer = send_across(connection, 64 << 20, Clock::now() + 1500ms);
    const double at_cap = 40e6 / 8 * transfer.seconds;
    EXPECT_LT(static_cast<double>(transfer.received), at_cap / 4);
    EXPECT_GT(link.dropped_packets(), 0u);
    std::cout << "lossy 40mbit: " << transfer.received << " bytes in " << transfer.seconds << " s, "
              << link.dropped_packets() << " packets dropped\n";
}

TEST_F(LinkTest, OfflineLinkHasNoRouteOutAndNoNameServer) {
    TestLink link = TestLink::offline();
    struct Seen {
        int ipv4_route_error = 0;
        int ipv6_route_error = 0;
        int public_name = 0;
        int localhost = -1;
    };
    Seen seen = link.in_client([] {
        Seen inside;
        // Connecting a UDP socket only looks up the route: nothing is sent.
        UniqueFd udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in documentation = ipv4("192.0.2.1", 53);
        if (::connect(udp.get(), reinterpret_cast<sockaddr*>(&documentation),
                      sizeof documentation) != 0) {
            inside.ipv4_route_error = errno;
        }
        UniqueFd udp6(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in6 documentation6{};
        documentation6.sin6_family = AF_INET6;
        documentation6.sin6_port = htons(53);
        ::inet_pton(AF_INET6, "2001:db8::1", &documentation6.sin6_addr);
        if (::connect(udp6.get(), reinterpret_cast<sockaddr*>(&documentation6),
                      sizeof documentation6) != 0) {
            inside.ipv6_route_error = errno;
        }
        addrinfo* found = nullptr;
        inside.public_name = ::getaddrinfo("example.com", "443", nullptr, &found);
        if (found != nullptr) {
            ::freeaddrinfo(found);
        }
        inside.localhost = ::getaddrinfo("localhost", "21", nullptr, &found);
        if (found != nullptr) {
            ::freeaddrinfo(found);
        }
        return inside;
    });
    EXPECT_EQ(seen.ipv4_route_error, ENETUNREACH);
    EXPECT_EQ(seen.ipv6_route_error, ENETUNREACH);
    EXPECT_NE(seen.public_name, 0) << "a public name resolved without a way out";
    EXPECT_EQ(seen.localhost, 0) << "localhost must still resolve, from /etc/hosts";
}

bool process_running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto state = text.rfind(") ");
    return state != std::string::npos && text.compare(state + 2, 1, "Z") != 0;
}

std::vector<pid_t> processes_in(const std::string& network_namespace) {
    ProgramRun run = run_program("/usr/sbin/ip", {"netns", "pids", network_namespace});
    std::vector<pid_t> pids;
    std::istringstream lines(run.out);
    pid_t pid;
    while (lines >> pid) {
        pids.push_back(pid);
    }
    return pids;
}

pid_t pid_in_file(const fs::path& file) {
    std::ifstream in(file);
    pid_t pid = 0;
    in >> pid;
    return pid;
}

// The first line a server sends, read on the link's client side.
std::string greeting(const TestLink& link, const std::string& port) {
    return link.in_client([&] {
        UniqueFd socket =
            connect_to(link.server_address(), static_cast<std::uint16_t>(std::stoi(port)));
        return socket ? read_line(socket, Clock::now() + 10s) : std::string();
    });
}

struct ServersCase {
    const char* name;
    TestLink (*make)();
    friend void PrintTo(const ServersCase& c, std::ostream* os) { *os << c.name; }
};

class ServersOnALink : public LinkTest, public ::testing::WithParamInterface<ServersCase> {};

TEST_P(ServersOnALink, AnswerFromTheClientSideAndStopWithTheLink) {
    std::optional<TestLink> link(GetParam().make());
    auto servers = orvane::testing::read_servers_env_file(link->start_servers());
    EXPECT_EQ(servers["ORVANE_TEST_HOST"], link->server_address());
    const fs::path state = fs::path(servers["ORVANE_TEST_CA_FILE"]).parent_path().parent_path();
    const pid_t vsftpd = pid_in_file(state / "vsftpd/plain.pid");
    EXPECT_EQ(inode_of("/proc/" + std::to_string(vsftpd) + "/ns/net"),
              inode_of("/run/netns/" + link->server_namespace()));

    EXPECT_EQ(greeting(*link, servers["ORVANE_TEST_FTP_PORT"]).substr(0, 4), "220 ");
    EXPECT_EQ(greeting(*link, servers["ORVANE_TEST_PROFTPD_FTP_PORT"]).substr(0, 4), "220 ");
    EXPECT_EQ(greeting(*link, servers["ORVANE_TEST_PUREFTPD_FTP_PORT"]).substr(0, 4), "220-");
    EXPECT_EQ(greeting(*link, servers["ORVANE_TEST_SFTP_PORT"]).substr(0, 8), "SSH-2.0-");

    // A login, a TLS handshake that checks the certificate's name against the
    // address dialled, and a passive data connection, all over the link.
    const fs::path netrc = state / "netrc";
    std::ofstream(netrc) << "machine " << link->server_address() << " login "
                         << servers["ORVANE_TEST_USER"] << " password "
                         << servers["ORVANE_TEST_PASSWORD"] << "\n";
    fs::permissions(netrc, fs::perms::owner_read | fs::perms::owner_write);
    ProgramRun listing = link->run_in_client(
        "curl", {"-sS", "--max-time", "20", "--netrc-file", netrc.string(), "--ssl-reqd",
                 "--cacert", servers["ORVANE_TEST_CA_FILE"], "--list-only",
                 "ftp://" + link->server_address() + ":" + servers["ORVANE_TEST_FTPS_PORT"] + "/"});
    EXPECT_EQ(listing.exit_status, 0) << listing.err;
    EXPECT_NE(listing.out.find("ftp-full"), std::string::npos) << listing.out;

    const std::string user = servers["ORVANE_TEST_USER"];
    link.reset();
    EXPECT_FALSE(process_running(vsftpd));
    EXPECT_EQ(::getpwnam(user.c_str()), nullptr) << "the test user outlived the link";
    EXPECT_FALSE(fs::exists(state));
}

INSTANTIATE_TEST_SUITE_P(
    Links, ServersOnALink,
    ::testing::Values(ServersCase{"throttled", [] { return TestLink::throttled("40mbit"); }},
                      ServersCase{"delayed", [] { return TestLink::delayed(20); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkTest, RemovingALinkLeavesNoNamespaceOrProcess) {
    std::optional<TestLink> link(TestLink::delayed(20, "100mbit"));
    const std::vector<std::string> namespaces{link->client_namespace(), link->server_namespace()};
    std::vector<pid_t> hub = processes_in(namespaces[0]);
    std::vector<pid_t> server_side = processes_in(namespaces[1]);
    hub.insert(hub.end(), server_side.begin(), server_side.end());
    // dpipe, the wirefilter and a plug for each tap.
    EXPECT_EQ(hub.size(), 4u);
    link.reset();
    for (const std::string& name : namespaces) {
        EXPECT_FALSE(fs::exists("/run/netns/" + name)) << name;
    }
    for (pid_t pid : hub) {
        EXPECT_FALSE(process_running(pid)) << pid;
    }
}

TEST_F(LinkTest, SweepRemovesTheLinksOfEndedOwnersOnly) {
    // An owner that ends while its link is there, as a test killed by a timeout.
    pid_t owner = ::fork();
    if (owner == 0) {
        ::execl("/bin/sleep", "sleep", "60", nullptr);
        ::_exit(127);
    }
    ASSERT_GT(owner, 0);
    const std::string ended = "s" + std::to_string(::getpid()) + "-ended";
    const std::string alive = "s" + std::to_string(::getpid()) + "-alive";
    ProgramRun made =
        run_program(test_links_script(), {"--owner", std::to_string(owner), "offline", ended});
    ASSERT_EQ(made.exit_status, 0) << made.err;
    made = run_program(test_links_script(), {"offline", alive});
    ASSERT_EQ(made.exit_status, 0) << made.err;
    ::kill(owner, SIGKILL);
    ::waitpid(owner, nullptr, 0);

    ProgramRun swept = run_program(test_links_script(), {"sweep"});
    EXPECT_EQ(swept.exit_status, 0) << swept.err;
    EXPECT_FALSE(fs::exists("/run/netns/orvane-" + ended));
    EXPECT_FALSE(fs::exists("/run/orvane-links/" + ended));
    EXPECT_TRUE(fs::exists("/run/netns/orvane-" + alive)) << "a live owner's link was swept";
    ProgramRun destroyed = run_program(test_links_script(), {"destroy", alive});
    EXPECT_EQ(destroyed.exit_status, 0) << destroyed.err;
    EXPECT_FALSE(fs::exists("/run/netns/orvane-" + alive));
}

}  // namespace
}  // namespace orvane::testing_support
