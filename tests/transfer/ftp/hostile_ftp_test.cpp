// The FTP client against peers that misbehave on purpose: local names that
// would leave the remote folder, local files swapped after the walk, replies
// without end, trickled replies, stalled TLS and flooding data connections.
// Each peer is bounded in time and bytes; each case bounds the client too.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/hostile_peer.hpp"
#include "tests/support/scripted_ftp_server.hpp"
#include "tests/support/transfer_test_support.hpp"
#include "transfer/ftp/ftp_session.hpp"
#include "transfer/ftp/ftp_stream.hpp"
#include "transfer/jobs/upload_job.hpp"
#include "transfer/run/stderr_diagnostics.hpp"

namespace orvane::transfer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testing::HostilePeer;
using orvane::testing::PeerConnection;
using orvane::testing::RecordingSink;
using orvane::testing::ScriptedFtpServer;
using orvane::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;
using Clock = std::chrono::steady_clock;

using UploadRun = orvane::testing::FtpUploadRun;

class HostileFtp : public ::testing::Test {
  protected:
    TempDir local;
    FtpOptions options;

    HostileFtp() {
        options.connect_limit = 2s;
        options.wait_limit = 2s;
    }

    UploadConfig config_for(std::uint16_t port, std::string protocol = "ftp",
                            std::string remote = "/x") {
        UploadConfig config{"127.0.0.1",
                            "user",
                            "secret",
                            port,
                            parse_protocol(protocol),
                            std::move(remote),
                            local.path().string()};
        // The single sequence of commands, file after file.
        config.connections = 1;
        return config;
    }

    UploadRun upload(const UploadConfig& config) {
        return orvane::testing::upload_over_ftp(config, options);
    }

    static std::string status_of(const UploadRun& run, const std::string& filename) {
        for (const auto& [name, payload] : run.events) {
            auto json = nlohmann::json::parse(payload);
            if (name == "upload-progress" && json["filename"] == filename) {
                return json["status"];
            }
        }
        return "not reported";
    }
};

// A backslash in a local name becomes "/" on the server; a name made of ".."
// pieces would then climb out of the destination folder.
TEST_F(HostileFtp, NamesThatWouldLeaveTheRemoteFolderAreNeverSent) {
    ScriptedFtpServer server{ScriptedFtpServer::Script()};
    local.write("..\\..\\..\\etc\\evil.txt", "evil");
    local.write("sub/..\\up.txt", "up");
    local.write(".\\dot.txt", "dot");
    local.write("ok\\..x.txt", "fine");  // "..x" is an ordinary name
    local.write("good.txt", "good");

    auto run = upload(config_for(server.port()));

    ASSERT_TRUE(run.result.has_value()) << run.result.error();
    ASSERT_EQ(run.events.size(), 6u);
    EXPECT_EQ(run.events.back().first, "upload-complete");
    EXPECT_EQ(status_of(run, "..\\..\\..\\etc\\evil.txt"), "error");
    EXPECT_EQ(status_of(run, "sub/..\\up.txt"), "error");
    EXPECT_EQ(status_of(run, ".\\dot.txt"), "error");
    EXPECT_EQ(status_of(run, "ok\\..x.txt"), "success");
    EXPECT_EQ(status_of(run, "good.txt"), "success") << run.errors;
    for (const std::string& line : server.commands()) {
        std::string path = line.substr(line.find(' ') + 1);
        for (const auto& piece : fs::path(path)) {
            EXPECT_NE(piece, "..") << line;
            EXPECT_NE(piece, ".") << line;
        }
    }
    EXPECT_EQ(server.stored(), (std::map<std::string, std::string>{{"/x/ok/..x.txt", "fine"},
                                                                   {"/x/good.txt", "good"}}));
    EXPECT_THAT(run.errors,
                HasSubstr("Upload error for ..\\..\\..\\etc\\evil.txt: the remote path would hold "
                          "a \"..\" component (../../../etc/evil.txt), so the file is not sent\n"));
    EXPECT_THAT(run.errors, HasSubstr("Upload error for .\\dot.txt: the remote path would hold a "
                                      "\".\" component (./dot.txt), so the file is not sent\n"));
}

// Between the walk and the upload, files are swapped for a link to a file
// outside the folder, a named pipe (whose plain open would block for ever),
// and a folder for a link to a folder outside. None of them is followed.
TEST_F(HostileFtp, FilesSwappedAfterTheWalkAreNotFollowed) {
    TempDir outside;
    outside.write("secret.txt", "secret");
    outside.write("c.txt", "outside c");
    local.write("a.txt", "a");
    local.write("b.txt", "b");
    local.write("d/c.txt", "c");
    local.write("good.txt", "good");
    bool swapped = false;
    auto swap = [&] {
        fs::remove(local.path() / "a.txt");
        fs::create_symlink(outside.path() / "secret.txt", local.path() / "a.txt");
        fs::remove(local.path() / "b.txt");
        ASSERT_EQ(::mkfifo((local.path() / "b.txt").c_str(), 0600), 0);
        fs::remove_all(local.path() / "d");
        fs::create_directory_symlink(outside.path(), local.path() / "d");
    };
    ScriptedFtpServer::Script script;
    // The first "CWD /" ends the first file's folder requests: the walk is done
    // and no file has been opened yet.
    script.on_command = [&](const std::string& line) {
        if (line == "CWD /" && !swapped) {
            swapped = true;
            swap();
        }
    };
    ScriptedFtpServer server(script);

    auto run = upload(config_for(server.port()));

    ASSERT_TRUE(run.result.has_value()) << run.result.error();
    ASSERT_TRUE(swapped);
    EXPECT_EQ(status_of(run, "a.txt"), "error");
    EXPECT_EQ(status_of(run, "b.txt"), "error");
    EXPECT_EQ(status_of(run, "d/c.txt"), "error");
    EXPECT_EQ(status_of(run, "good.txt"), "success");
    EXPECT_EQ(server.stored(), (std::map<std::string, std::string>{{"/x/good.txt", "good"}}));
    EXPECT_THAT(run.errors, HasSubstr("Upload error for a.txt: not a regular file any more "
                                      "(symbolic link), so it is not sent\n"));
    EXPECT_THAT(run.errors, HasSubstr("Upload error for b.txt: not a regular file any more "
                                      "(named pipe), so it is not sent\n"));
    EXPECT_THAT(run.errors, HasSubstr("Upload error for d/c.txt: not a regular file any more "
                                      "(symbolic link), so it is not sent\n"));
}

double thread_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The FTPS peers present the test servers' certificate.
void trust_test_ca() {
    auto servers = orvane::testing::test_servers();
    ASSERT_TRUE(servers.contains("ORVANE_TEST_CA_FILE")) << "the test servers are not running";
    ::setenv("SSL_CERT_FILE", servers["ORVANE_TEST_CA_FILE"].c_str(), 1);
    ::setenv("SSL_CERT_DIR", servers["ORVANE_TEST_EMPTY_CERT_DIR"].c_str(), 1);
}

// 64 MiB without a line end, or 64 MiB of continuation lines: the client
// stops at its caps instead of buffering (and rescanning) it all.
TEST_F(HostileFtp, EndlessRepliesStopAtTheCaps) {
    struct Case {
        const char* scenario;
        std::string error;
    };
    const Case cases[] = {
        {"long-line",
         "Connessione fallita: Connection error: the server sent a reply line longer than 65536 "
         "bytes"},
        {"continuation",
         "Connessione fallita: Connection error: the server sent a reply longer than 1048576 "
         "bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        HostilePeer peer(*orvane::testing::hostile_scenario(c.scenario));
        auto start = Clock::now();
        auto session = open_ftp_session(login_of(config_for(peer.port())), false, true, options);
        ASSERT_FALSE(session.has_value());
        EXPECT_EQ(session.error().text, c.error);
        EXPECT_LT(seconds_since(start), 10.0);
        // What the peer got out before the client hung up: socket buffers, not 64 MiB.
        EXPECT_LT(peer.bytes_sent(), std::uint64_t{16} << 20);
    }
}

// A reply trickled a byte at a time must not hold the step beyond its limit:
// the limit runs from the start of the reply, not from the last byte.
TEST_F(HostileFtp, TrickledReplyFailsAtTheReplyDeadline) {
    options.wait_limit = 1s;
    HostilePeer peer([](HostilePeer&, PeerConnection& c) {
        const std::string_view text = "220-one byte at a time\r\n";
        for (std::size_t i = 0; c.send(text.substr(i % text.size(), 1)); ++i) {
            std::this_thread::sleep_for(100ms);
        }
    });
    auto start = Clock::now();
    auto session = open_ftp_session(login_of(config_for(peer.port())), false, true, options);
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error().text,
              "Connessione fallita: Connection error: Connection timed out (os error 110)");
    EXPECT_LT(seconds_since(start), 5.0);
}

// A server that says yes to AUTH TLS and then answers the handshake with a
// plain reply: its first bytes went into the TLS layer as a record header,
// and the user still sees the whole reply.
TEST_F(HostileFtp, PlainReplyInPlaceOfTheHandshakeIsShownWhole) {
    trust_test_ca();
    HostilePeer peer([](HostilePeer&, PeerConnection& c) {
        if (c.send("220 ready\r\n") && c.read_line() == "AUTH TLS" && c.send("234 go ahead\r\n") &&
            c.await_input()) {
            c.send("500 This server speaks no TLS after all\r\n");
        }
    });
    auto session = open_ftp_session(login_of(config_for(peer.port(), "ftps")), true, true, options);
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error().text,
              "Upgrade TLS fallito: Invalid response: [500] 500 This server speaks no TLS after "
              "all");
    EXPECT_EQ(session.error().kind, Failure::Kind::tls);
}

// FTPS: the STOR reply stops mid-line and the data connection's TLS handshake
// is never answered. The client waits on its sockets (not spinning on the
// partial line) and gives the file up at the step's deadline.
TEST_F(HostileFtp, StalledDataHandshakeWaitsWithoutSpinningAndEnds) {
    trust_test_ca();
    options.wait_limit = 1500ms;
    local.write("a.txt", "a");
    HostilePeer peer(*orvane::testing::hostile_scenario("tls-stall"));
    auto start = Clock::now();
    double cpu_before = thread_cpu_seconds();

    auto run = upload(config_for(peer.port(), "ftps"));

    double cpu = thread_cpu_seconds() - cpu_before;
    double elapsed = seconds_since(start);
    ASSERT_TRUE(run.result.has_value()) << run.result.error();
    EXPECT_EQ(status_of(run, "a.txt"), "error");
    EXPECT_THAT(run.errors,
                HasSubstr("Upload error for a.txt: Connection error: Connection timed out"));
    EXPECT_LT(elapsed, 10.0);
    EXPECT_LT(cpu, elapsed / 2) << "the client spun while it waited";
}

// FTPS: the data connection keeps sending while and after the file goes up.
// The client reads at most a little of it after its own close_notify, then
// gives up on the connection instead of absorbing the stream.
TEST_F(HostileFtp, FloodingDataConnectionIsDrainedOnlyBriefly) {
    trust_test_ca();
    options.wait_limit = 1500ms;
    local.write("a.txt", "a");
    HostilePeer peer(*orvane::testing::hostile_scenario("data-flood"));
    auto start = Clock::now();

    auto run = upload(config_for(peer.port(), "ftps"));

    ASSERT_TRUE(run.result.has_value()) << run.result.error();
    EXPECT_EQ(status_of(run, "a.txt"), "error");  // the 226 never comes
    EXPECT_LT(seconds_since(start), FtpStream::kDrainTime.count() / 1000.0 + 5.0);
    EXPECT_LT(peer.bytes_sent(), std::uint64_t{32} << 20);
}

// A file name with a line break, a server text with an escape sequence: the
// diagnostic lines show them escaped, one line per file.
TEST_F(HostileFtp, ControlCharactersInDiagnosticLinesAreEscaped) {
    ScriptedFtpServer server(
        ScriptedFtpServer::Script().reply("STOR", "553 No\x1b[2J way\x7f").size("213 99"));
    local.write("nl\nPASS x.txt", "x");
    local.write("esc\x1b]0;title\x07.txt", "y");

    auto run = upload(config_for(server.port()));

    ASSERT_TRUE(run.result.has_value()) << run.result.error();
    EXPECT_EQ(run.errors.find('\x1b'), std::string::npos) << run.errors;
    EXPECT_THAT(run.errors, HasSubstr("Upload error for nl\\nPASS x.txt: Invalid argument: the "
                                      "remote path contains a line break or NUL\n"));
    EXPECT_THAT(run.errors, HasSubstr("Upload error for esc\\x1b]0;title\\x07.txt: Invalid "
                                      "response: [553] 553 No\\x1b[2J way\\x7f\n"));
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 2) << run.errors;
    EXPECT_EQ(escape_control_characters("tab\there\r \xc2\x9b[31m caf\xc3\xa9"),
              "tab\\there\\r \\u{9b}[31m caf\xc3\xa9");
}

// The peer resets the connection (plain, or right after the TLS handshake)
// while the client still writes. Every write, and for TLS the close_notify,
// fails with an error; none may end the process with SIGPIPE, which is what
// writing to a reset socket raises unless the write asks not to. A second
// write after the reset is the one that meets EPIPE.
TEST_F(HostileFtp, WritesToAPeerThatResetFailWithoutSigpipe) {
    trust_test_ca();
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        // The plain peer waits for a first line, so the connect itself succeeds.
        HostilePeer peer([tls](HostilePeer&, PeerConnection& c) {
            if (tls ? c.start_tls() : c.read_line().has_value()) {
                c.reset();
            }
        });
        auto fd = connect_host("127.0.0.1", peer.port(), ConnectRules{.limit = 2s});
        ASSERT_TRUE(fd.has_value()) << fd.error().text;
        FtpStream stream(std::move(*fd), 2s);
        auto client = TlsClient::create();
        ASSERT_TRUE(client.has_value()) << client.error();
        if (tls) {
            ASSERT_TRUE(stream.begin_tls(**client, "127.0.0.1", false).has_value());
            auto shaken = stream.handshake();
            ASSERT_TRUE(shaken.has_value()) << shaken.error().text;
        } else {
            ASSERT_TRUE(stream.write_all(std::string_view("NOOP\r\n")).has_value());
        }
        // The reset has arrived once the socket reports a hang-up.
        const auto deadline = Clock::now() + 10s;
        for (;;) {
            pollfd entry{stream.fd(), POLLIN, 0};
            ASSERT_GE(::poll(&entry, 1, 50), 0);
            if ((entry.revents & (POLLHUP | POLLERR)) != 0) {
                break;
            }
            ASSERT_LT(Clock::now(), deadline) << "the peer's reset never arrived";
        }

        const std::string block(64 * 1024, 'x');
        std::string errors;
        for (int attempt = 0; attempt < 3; ++attempt) {
            auto written = stream.write_all(block);
            ASSERT_FALSE(written.has_value());
            EXPECT_EQ(written.error().kind, Failure::Kind::connection_lost);
            EXPECT_THAT(written.error().text, HasSubstr("Connection error: "));
            errors += written.error().text + "\n";
        }
        EXPECT_THAT(errors, HasSubstr("Broken pipe (os error 32)"));
        stream.close_notify();
    }
}

}  // namespace
}  // namespace orvane::transfer
