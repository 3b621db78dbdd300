// FTP session cases a real server cannot be made to show, against a scripted
// server: odd greetings and logins, SIZE answers, malformed 227 replies, a
// 227 naming another host, and a server that stops answering. Transcripts of
// what the client sent are checked as well as the outcome; the transcripts of
// ordinary uploads, logins and checks are taken against vsftpd
// (tests/real_servers).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "tests/support/scripted_ftp_server.hpp"
#include "tests/support/transfer_test_support.hpp"
#include "tests/support/unanswering_listeners.hpp"
#include "transfer/ftp/ftp_session.hpp"
#include "transfer/jobs/remote_check.hpp"
#include "transfer/jobs/upload_job.hpp"

namespace orvane::transfer {
namespace {

using orvane::testing::RecordingSink;
using orvane::testing::ScriptedFtpServer;
using Script = ScriptedFtpServer::Script;
using orvane::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using UploadRun = orvane::testing::FtpUploadRun;

class ScriptedFtp : public ::testing::Test {
  protected:
    TempDir local;
    FtpOptions options;

    // Replies the script answers come at once, however busy the machine; only
    // the step a test means to stall gets a short limit (stall_limit).
    static constexpr std::chrono::milliseconds stall_limit{300};

    UploadConfig config_for(const ScriptedFtpServer& server, std::string remote = "/up") {
        UploadConfig config{"127.0.0.1",          "user",        "secret",
                            server.port(),        Protocol::ftp, std::move(remote),
                            local.path().string()};
        // The single sequence of commands, file after file.
        config.connections = 1;
        return config;
    }

    UploadRun upload(const UploadConfig& config) {
        return orvane::testing::upload_over_ftp(config, options);
    }

    // A plain FTP session in binary mode, as an upload opens one.
    auto open_session(const ScriptedFtpServer& server) {
        return open_ftp_session(login_of(config_for(server)), /*secure=*/false,
                                /*binary_mode=*/true, options);
    }

    // The local "a.txt", holding `contents`, opened to be sent.
    auto local_file(const std::string& contents) {
        local.write("a.txt", contents);
        return LocalFile::open(local.path().string(), {"a.txt"});
    }

    static std::string status_of(const UploadRun& run, std::size_t index) {
        return nlohmann::json::parse(run.events.at(index).second)["status"];
    }
};

TEST_F(ScriptedFtp, SessionOpeningFailures) {
    struct Case {
        std::string name;
        ScriptedFtpServer::Script script;
        std::string error;
    };
    const Case cases[] = {
        {"421 greeting", Script().greet("421 Too many users, try later"),
         "Connessione fallita: Invalid response: [421] 421 Too many users, try later"},
        {"malformed greeting", Script().greet("22"),
         "Connessione fallita: Response contains an invalid syntax"},
        {"user refused", Script().reply("USER", "421-Service closing\r\n421 Bye now"),
         "Login fallito: Invalid response: [421] 421-Service closing\r\n421 Bye now"},
        {"TYPE refused", Script().reply("TYPE", "504 Not for you"),
         "Errore impostazione modalità: Invalid response: [504] 504 Not for you"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server(c.script);
        local.write("a.txt", "a");
        auto run = upload(config_for(server));
        ASSERT_FALSE(run.result.has_value());
        EXPECT_EQ(run.result.error(), c.error);
        EXPECT_TRUE(run.events.empty());
        // A failed opening drops the connection without QUIT.
        auto sent = server.commands();
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "QUIT"), 0);
    }
}

// The login waits out its limit like any other step; only the login has the
// short one, the greeting keeps the normal limit.
TEST_F(ScriptedFtp, NoAnswerToTheLoginFailsTheOpening) {
    options.login_wait_limit = stall_limit;
    ScriptedFtpServer server(Script().silent("USER"));
    local.write("a.txt", "a");
    auto run = upload(config_for(server));
    ASSERT_FALSE(run.result.has_value());
    EXPECT_EQ(run.result.error(),
              "Login fallito: Connection error: Connection timed out (os error 110)");
    EXPECT_TRUE(run.events.empty());
    EXPECT_THAT(server.commands(), ElementsAre("USER user"));
}

TEST_F(ScriptedFtp, MultiLineGreetingAndUserAnswered230) {
    ScriptedFtpServer server(Script()
                                 .greet("220-Welcome\r\n220-to the\r\n220 scripted server")
                                 .reply("USER", "230 No password needed"));
    local.write("a.txt", "abc");
    auto run = upload(config_for(server));
    ASSERT_TRUE(run.result.has_value()) << run.result.error();
    auto sent = server.commands();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0], "USER user");
    EXPECT_EQ(sent[1], "TYPE I");  // no PASS after 230
    EXPECT_EQ(status_of(run, 0), "success");
}

TEST_F(ScriptedFtp, SizeAnswers) {
    struct Case {
        std::string size_reply, status, line;
    };
    const Case cases[] = {
        {"500 Unknown command", "success", ""},
        {"502 Not implemented", "success", ""},
        {"213 no number here", "success", ""},
        {"213 5", "success", ""},
        {"213 999", "error", "Size mismatch for a.txt: local=5 remote=999\n"},
        // A cut upload: the server holds less than was sent.
        {"213 4", "error", "Size mismatch for a.txt: local=5 remote=4\n"},
        {"213 0", "error", "Size mismatch for a.txt: local=5 remote=0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size_reply);
        ScriptedFtpServer server(Script().size(c.size_reply));
        local.write("a.txt", "hello");
        auto run = upload(config_for(server));
        ASSERT_TRUE(run.result.has_value());
        EXPECT_EQ(status_of(run, 0), c.status);
        EXPECT_EQ(run.errors, c.line);
    }
}

TEST_F(ScriptedFtp, MalformedPassiveReplyFailsThatFileOnly) {
    for (const char* reply :
         {"227 Entering Passive Mode", "227 Entering Passive Mode (127,0,0,1,300,2)"}) {
        SCOPED_TRACE(reply);
        ScriptedFtpServer server(Script().reply("PASV", reply));
        local.write("a.txt", "a");
        auto run = upload(config_for(server));
        ASSERT_TRUE(run.result.has_value());
        EXPECT_EQ(status_of(run, 0), "error");
        EXPECT_EQ(run.errors, "Upload error for a.txt: Response contains an invalid syntax\n");
        EXPECT_EQ(run.events.back().first, "upload-complete");
    }
}

// The PASV sent along with a size check, when the server refuses it or
// drops the connection on it: the check that came before keeps its answer,
// the connection counts as lost only once the next step finds it gone, and
// that step fails as it would without the early PASV.
TEST_F(ScriptedFtp, PassiveSentWithTheSizeCheckRefusedOrDropped) {
    struct Case {
        std::string name;
        Script script;
        std::vector<std::string> sent;
        Failure::Kind kind;
        std::string error;
    };
    const Case cases[] = {
        {"refused", Script().reply("PASV", "425 No passive today"),
         std::vector<std::string>{"SIZE /up/a.txt", "PASV", "PASV"}, Failure::Kind::refused,
         "Invalid response: [425] 425 No passive today"},
        {"dropped", Script().drop("PASV", 1), std::vector<std::string>{"SIZE /up/a.txt", "PASV"},
         Failure::Kind::connection_lost, "Connection error: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server(c.script);
        auto file = local_file("hello");
        ASSERT_TRUE(file.has_value());
        auto session = open_session(server);
        ASSERT_TRUE(session.has_value()) << session.error().text;
        const std::size_t opening = server.commands().size();

        // The scripted server holds no such file yet: SIZE is refused, and
        // the check has nothing to say.
        EXPECT_EQ(session->check_stored_size("/up/a.txt", "a.txt", 5), std::nullopt);
        EXPECT_FALSE(session->connection_loss().has_value());
        auto stored = session->store_file("/up/a.txt", *file);
        ASSERT_FALSE(stored.has_value());
        EXPECT_EQ(stored.error().kind, c.kind);
        EXPECT_THAT(stored.error().text, StartsWith(c.error));
        EXPECT_EQ(session->connection_loss().has_value(), c.kind == Failure::Kind::connection_lost);
        // Every command the client sent was answered or dropped: the server
        // has seen them all.
        auto sent = server.commands();
        EXPECT_EQ(std::vector<std::string>(sent.begin() + static_cast<std::ptrdiff_t>(opening),
                                           sent.end()),
                  c.sent);
    }
}

// A reply after which the server is gone is no answer: the connection counts
// as lost, so the file goes again on a new one instead of being reported
// failed. 421 says so itself; vsftpd's "500 OOPS" (its session process died)
// only when the connection closes right after it. Whether the close has
// reached us by the time the reply is read is a race with real servers.
TEST_F(ScriptedFtp, AStoreAnsweredByADyingServerIsALostConnection) {
    struct Case {
        std::string name;
        Script script;
        bool lost;
    };
    const Case cases[] = {
        {"oops_then_closed", Script().drop("STOR", 1, "500 OOPS: child died"), true},
        {"421_then_closed", Script().drop("STOR", 1, "421 Service not available"), true},
        {"421_left_open", Script().reply("STOR", "421 Service not available"), true},
        {"oops_left_open", Script().reply("STOR", "500 OOPS: child died"), false},
        {"refused_then_closed", Script().drop("STOR", 1, "553 Could not create file."), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server(c.script);
        auto file = local_file("hello");
        ASSERT_TRUE(file.has_value());
        auto session = open_session(server);
        ASSERT_TRUE(session.has_value()) << session.error().text;
        auto stored = session->store_file("/up/a.txt", *file);
        ASSERT_FALSE(stored.has_value());
        const std::optional<Failure> loss = session->connection_loss();
        EXPECT_EQ(loss.has_value(), c.lost) << stored.error().text;
        if (c.lost && loss) {
            EXPECT_EQ(loss->kind, Failure::Kind::connection_lost);
        }
    }
}

TEST_F(ScriptedFtp, DataConnectionGoesToTheControlPeerNotTheAddressIn227) {
    // 192.0.2.1 (TEST-NET-1) is never reachable: the upload only works when
    // the client ignores it and uses the control connection's peer.
    ScriptedFtpServer server(Script().passive("192,0,2,1"));
    local.write("a.txt", "payload");
    auto run = upload(config_for(server));
    ASSERT_TRUE(run.result.has_value());
    EXPECT_EQ(status_of(run, 0), "success");
    EXPECT_EQ(server.stored().at("/up/a.txt"), "payload");
}

TEST_F(ScriptedFtp, ServerThatStopsAnsweringFailsTheFileInsteadOfHanging) {
    options.after_open_wait_limit = stall_limit;
    ScriptedFtpServer server(Script().silent("PASV"));
    local.write("a.txt", "a");
    local.write("b.txt", "b");
    auto run = upload(config_for(server));
    ASSERT_TRUE(run.result.has_value());
    ASSERT_EQ(run.events.size(), 3u);
    EXPECT_EQ(status_of(run, 0), "error");
    EXPECT_EQ(status_of(run, 1), "error");
    // The first time-out drops the connection: the second file fails at once
    // with the same text, and nothing more reaches the server.
    const std::string timed_out = ": Connection error: Connection timed out (os error 110)\n";
    EXPECT_THAT(run.errors, HasSubstr("Upload error for a.txt" + timed_out));
    EXPECT_THAT(run.errors, HasSubstr("Upload error for b.txt" + timed_out));
    EXPECT_EQ(run.errors.size(), 2 * (std::string("Upload error for a.txt") + timed_out).size());
    auto sent = server.commands();
    EXPECT_EQ(sent.back(), "PASV");
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "PASV"), 1);
    EXPECT_EQ(run.events.back().first, "upload-complete");
}

TEST_F(ScriptedFtp, LineBreaksInPathsAreNeverSent) {
    ScriptedFtpServer server{Script()};
    local.write("evil\r\nDELE index.html", "x");
    local.write("good.txt", "ok");
    auto run = upload(config_for(server));
    ASSERT_TRUE(run.result.has_value());
    for (const std::string& line : server.commands()) {
        EXPECT_THAT(line, ::testing::Not(StartsWith("DELE")));
        EXPECT_THAT(line, ::testing::Not(HasSubstr("evil")));
    }
    EXPECT_THAT(run.errors,
                HasSubstr("Invalid argument: the remote path contains a line break or NUL\n"));
    EXPECT_EQ(server.stored().at("/up/good.txt"), "ok");
    ASSERT_EQ(run.events.size(), 3u);
}

TEST_F(ScriptedFtp, CredentialsWithLineBreaksAreNotSent) {
    ScriptedFtpServer server{Script()};
    auto config = config_for(server);
    config.password = "pw\r\nDELE x";
    auto session = open_ftp_session(login_of(config), false, true, options);
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error().text,
              "Login fallito: Invalid argument: the PASS argument contains a line break or NUL");
    EXPECT_EQ(session.error().kind, Failure::Kind::invalid_request);
    EXPECT_THAT(server.commands(), ElementsAre("USER user"));
}

TEST_F(ScriptedFtp, RefusedConnection) {
    const orvane::testing::ClosedPort closed;
    UploadConfig config{"127.0.0.1",          "u", "p", closed.port(), Protocol::ftp, "/",
                        local.path().string()};
    auto refused = open_ftp_session(login_of(config), false, true, options);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text,
              "Connessione fallita: Connection error: Connection refused (os error 111)");
    EXPECT_EQ(refused.error().kind, Failure::Kind::unreachable);
}

// The remote check over FTP answers false only for 550; any other reply to
// CWD, or none, leaves the question open and is an error. A 421 says the
// server is closing the connection: the question is asked once more on a new
// one before that is the error.
TEST_F(ScriptedFtp, RemoteCheckTellsMissingFromCouldNotTell) {
    struct Case {
        const char* name;
        Script script;
        std::expected<bool, std::string> answer;
        bool asked_again = false;
    };
    const std::string failed = "Verifica cartella remota fallita: ";
    const std::vector<Case> cases = {
        {"250", Script().reply("CWD", "250 Okay"), true},
        {"550", Script().reply("CWD", "550 No such directory"), false},
        {"530", Script().reply("CWD", "530 Not logged in"),
         std::unexpected(failed + "Invalid response: [530] 530 Not logged in")},
        {"421", Script().reply("CWD", "421 Timeout"),
         std::unexpected(failed + "Invalid response: [421] 421 Timeout"), true},
        {"malformed", Script().reply("CWD", "25"),
         std::unexpected(failed + "Response contains an invalid syntax")},
    };
    const transfer::ReconnectPolicy quick{{std::chrono::milliseconds(10)}};
    for (const Case& c : cases) {
        ScriptedFtpServer server(c.script);
        auto answer = transfer::check_remote_dir(config_for(server, "/site"),
                                                 {.ftp = options, .sftp = {}}, {}, quick);
        const std::expected<bool, std::string> got = answer
                                                         ? std::expected<bool, std::string>(*answer)
                                                         : std::unexpected(answer.error().text);
        EXPECT_EQ(got, c.answer) << c.name;
        // A 530 after the login is no refused password.
        EXPECT_EQ(answer ? ErrorKind::unknown : answer.error().error_kind(), ErrorKind::unknown)
            << c.name;
        if (c.asked_again) {
            EXPECT_THAT(server.commands(), ElementsAre("USER user", "PASS secret", "CWD /site",
                                                       "USER user", "PASS secret", "CWD /site"))
                << c.name;
        } else {
            EXPECT_THAT(server.commands(),
                        ElementsAre("USER user", "PASS secret", "CWD /site", "QUIT"))
                << c.name;
        }
    }

    // Only the probe goes unanswered: a short limit, so the test does not wait a minute.
    options.wait_limit = std::chrono::seconds(3);
    ScriptedFtpServer silent(Script().silent("CWD"));
    auto answer =
        transfer::check_remote_dir(config_for(silent, "/site"), {.ftp = options, .sftp = {}});
    ASSERT_FALSE(answer) << "answered " << *answer;
    EXPECT_THAT(answer.error().text, StartsWith(failed + "Connection error: "));
    EXPECT_EQ(answer.error().error_kind(), ErrorKind::timed_out);
    // A server that does not answer is not asked again.
    EXPECT_THAT(silent.commands(), ElementsAre("USER user", "PASS secret", "CWD /site"));
}

// A server whose session dies as it answers the probe (vsftpd restarted or
// its session process killed writes "500 OOPS" and closes): that reply is no
// answer, and the question is asked again on a new connection. A 500 on a
// connection that stays open is the server's answer.
TEST_F(ScriptedFtp, RemoteCheckAsksAgainWhenTheServerDiesAsItAnswers) {
    const transfer::ReconnectPolicy quick{{std::chrono::milliseconds(10)}};
    ScriptedFtpServer dying(Script().drop("CWD", 1, "500 OOPS: child died"));
    auto answer = transfer::check_remote_dir(config_for(dying, "/site"),
                                             {.ftp = options, .sftp = {}}, {}, quick);
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_TRUE(*answer);
    EXPECT_EQ(dying.connections(), 2);

    ScriptedFtpServer refusing(Script().reply("CWD", "500 OOPS: child died"));
    answer = transfer::check_remote_dir(config_for(refusing, "/site"), {.ftp = options, .sftp = {}},
                                        {}, quick);
    ASSERT_FALSE(answer) << "answered " << *answer;
    EXPECT_EQ(answer.error().text,
              "Verifica cartella remota fallita: Invalid response: [500] 500 OOPS: child died");
    EXPECT_EQ(refusing.connections(), 1);
}

// A stop request cuts the check's wait before it asks again on a new
// connection: the answer is the cancel at once, and no connection follows.
TEST_F(ScriptedFtp, StopCutsTheRemoteChecksWaitBeforeItAsksAgain) {
    using Clock = std::chrono::steady_clock;
    const transfer::ReconnectPolicy slow{{std::chrono::seconds(30)}};
    ScriptedFtpServer dying(Script().drop("CWD", 1));
    orvane::StopSource stop;
    std::optional<Clock::time_point> requested_at;
    std::thread stopper([&] {
        // Once the probe is sent, the server drops it and the check waits.
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            auto seen = dying.commands();
            if (!seen.empty() && seen.back() == "CWD /site") {
                requested_at = Clock::now();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        stop.request_stop();
    });
    auto answer =
        transfer::check_remote_dir(config_for(dying, "/site"), {.ftp = options, .sftp = {}}, {},
                                   slow, nullptr, stop.get_token());
    const auto ended = Clock::now();
    stopper.join();

    ASSERT_TRUE(requested_at) << "the probe never reached the server";
    ASSERT_FALSE(answer) << "answered " << *answer;
    EXPECT_EQ(answer.error().kind, Failure::Kind::cancelled) << answer.error().text;
    EXPECT_EQ(answer.error().text, "Upload annullato.");
    EXPECT_LT(ended - *requested_at, std::chrono::seconds(1));
    EXPECT_EQ(dying.connections(), 1);
}

// A server's refusal of a STOR is that file's error, and its code says what
// it means to the user: no room left (552, 452), a name that may not be
// written (550, 553). Real servers never run out of room on cue.
TEST_F(ScriptedFtp, RefusedStoreCarriesTheKindItsCodeMeans) {
    struct Case {
        std::string reply;
        std::string kind;  // "" when the code says nothing the page can explain
    };
    const Case cases[] = {
        {"552 Requested file action aborted. Exceeded storage allocation", "disk_full"},
        {"452 Insufficient storage space in system", "disk_full"},
        {"553 Could not create file.", "permission_denied"},
        {"550 Permission denied", "permission_denied"},
        {"451 Local error in processing", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        ScriptedFtpServer server(Script().reply("STOR", c.reply));
        local.write("a.txt", "a");
        auto run = upload(config_for(server));
        ASSERT_TRUE(run.result.has_value()) << run.result.error();
        ASSERT_EQ(run.events.size(), 2u);
        auto progress = nlohmann::json::parse(run.events[0].second);
        EXPECT_EQ(progress["status"], "error");
        EXPECT_EQ(progress["message"],
                  "Invalid response: [" + c.reply.substr(0, 3) + "] " + c.reply);
        EXPECT_EQ(progress.value("kind", ""), c.kind) << progress.dump();
    }
}

}  // namespace
}  // namespace orvane::transfer
