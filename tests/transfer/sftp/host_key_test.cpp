// Host keys that try to sidestep known_hosts, against real sshd processes with
// host keys of their own: a server that offers another key type than the one
// recorded, a server that offers several, a revoked key.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/support/sftp_test_support.hpp"
#include "transfer/sftp/sftp_session.hpp"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// "type base64" of a .pub file, without its comment.
std::string public_key_of(const fs::path& pub) {
    std::string text = read_file(pub);
    auto first_blank = text.find(' ');
    return text.substr(0, text.find_first_of(" \n", first_blank + 1));
}

std::uint16_t free_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool accepts(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// An sshd of the test's own on 127.0.0.1 with freshly made host keys of the
// given types ("ed25519", "ecdsa"), password login for the test user, its
// log (debug level) in a file. Stopped by its PID.
class OwnSshd {
  public:
    explicit OwnSshd(const std::vector<std::string>& key_types) {
        std::string host_keys;
        for (const std::string& type : key_types) {
            fs::path key = dir_.path() / ("host_" + type);
            std::string make = fmt::format("ssh-keygen -q -t {} -N '' -f '{}'", type, key.string());
            EXPECT_EQ(std::system(make.c_str()), 0) << make;
            keys_[type] = public_key_of(key.string() + ".pub");
            host_keys += "HostKey " + key.string() + "\n";
        }
        port_ = free_loopback_port();
        write_file(dir_.path() / "sshd_config",
                   fmt::format("Port {}\nListenAddress 127.0.0.1\n{}PidFile none\nUsePAM no\n"
                               "PasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
                               "PubkeyAuthentication no\nAllowUsers {}\nStrictModes no\n"
                               "LogLevel DEBUG1\nSubsystem sftp internal-sftp\n",
                               port_, host_keys, TestServers::get().value("ORVANE_TEST_USER")));
        ::mkdir("/run/sshd", 0755);
        pid_ = ::fork();
        if (pid_ == 0) {
            std::string config = (dir_.path() / "sshd_config").string();
            std::string log = (dir_.path() / "sshd.log").string();
            ::execl("/bin/sh", "sh", "-c",
                    fmt::format("exec /usr/sbin/sshd -D -e -f '{}' 2>'{}'", config, log).c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!accepts(port_) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_TRUE(accepts(port_)) << "sshd did not start within 10 s: " << log();
    }
    ~OwnSshd() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    OwnSshd(const OwnSshd&) = delete;
    OwnSshd& operator=(const OwnSshd&) = delete;

    std::uint16_t port() const { return port_; }
    std::string record_name() const { return fmt::format("[127.0.0.1]:{}", port_); }
    std::string record(const std::string& type) const {
        return record_name() + " " + keys_.at(type) + "\n";
    }
    std::string key(const std::string& type) const { return keys_.at(type); }
    std::string log() const { return read_file(dir_.path() / "sshd.log"); }

  private:
    TempDir dir_;
    std::map<std::string, std::string> keys_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

transfer::UploadConfig config_for(const OwnSshd& sshd) {
    auto config = sftp_config("/");
    config.port = sshd.port();
    return config;
}

// Recorded with its ed25519 key; now the server at that address offers only
// an ECDSA key. That is a changed key: no password goes out and the file
// stays as it was.
TEST(HostKeyTypes, AnotherKeyTypeThanTheRecordedOneIsAChangedKey) {
    ScopedHome home;
    OwnSshd recorded_server({"ed25519"});
    OwnSshd impostor({"ecdsa"});
    // The impostor answers at the address the genuine server was recorded under.
    const std::string existing =
        impostor.record_name() + " " + recorded_server.key("ed25519") + "\n";
    write_file(home.known_hosts(), existing);

    auto session = transfer::open_sftp_session(transfer::login_of(config_for(impostor)));

    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().kind, Failure::Kind::host_key);
    EXPECT_THAT(session.error().text,
                StartsWith("Chiave host cambiata: " + impostor.record_name() +
                           " presenta la chiave ecdsa-sha2-nistp256 SHA256:"));
    EXPECT_EQ(read_file(home.known_hosts()), existing);
    EXPECT_THAT(impostor.log(), Not(HasSubstr("method password")));
}

// A server with ed25519 and ECDSA keys: whichever type is recorded is the one
// asked for, so a server known by either key is accepted and nothing is added.
TEST(HostKeyTypes, TheRecordedKeyTypeIsAskedForFirst) {
    OwnSshd server({"ed25519", "ecdsa"});
    for (const char* type : {"ed25519", "ecdsa"}) {
        SCOPED_TRACE(type);
        ScopedHome home;
        write_file(home.known_hosts(), server.record(type));
        auto session = transfer::open_sftp_session(transfer::login_of(config_for(server)));
        ASSERT_TRUE(session) << session.error().text;
        EXPECT_EQ(read_file(home.known_hosts()), server.record(type));
    }
}

// "@revoked" keys are refused, whatever host pattern they carry, and never
// recorded again; "@cert-authority" lines stay as they are.
TEST(HostKeyTypes, RevokedKeyIsRefused) {
    OwnSshd server({"ed25519"});
    for (const std::string& pattern : {std::string("*"), server.record_name()}) {
        SCOPED_TRACE(pattern);
        ScopedHome home;
        const std::string existing = "@cert-authority *.example.org " + server.key("ed25519") +
                                     "\n@revoked " + pattern + " " + server.key("ed25519") + "\n";
        write_file(home.known_hosts(), existing);

        auto session = transfer::open_sftp_session(transfer::login_of(config_for(server)));

        ASSERT_FALSE(session);
        EXPECT_EQ(session.error().text,
                  fmt::format("Chiave host revocata: la chiave presentata da {} è segnata "
                              "@revoked in {}. La connessione è rifiutata.",
                              server.record_name(), home.known_hosts().string()));
        EXPECT_EQ(read_file(home.known_hosts()), existing);
    }
}

}  // namespace
}  // namespace orvane::testing
