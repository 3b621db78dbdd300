// The remote check's FTP and FTPS control connection handed to the upload
// that follows, against the real vsftpd: the upload runs on the very
// connection the check logged in with; a connection kept for another
// request, kept too long or gone on the server's side is never used, and
// nothing is left open.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "commands/dispatcher.hpp"
#include "tests/real_servers/real_servers.hpp"
#include "tests/support/dispatch_support.hpp"
#include "transfer/jobs/remote_check.hpp"
#include "transfer/jobs/session_handover.hpp"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;

commands::Answer run_task(commands::Dispatcher& dispatcher, std::string_view command,
                          const transfer::UploadConfig& config) {
    testing_support::AnswerBox box;
    dispatcher.dispatch(command, command_arguments(config), box.responder());
    if (!box.wait_for_answer(60s)) {
        return std::unexpected(
            Failure{Failure::Kind::timeout, std::string(command) + " not answered within 60 s"});
    }
    return box.first();
}

class FtpHandover : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override { trust_test_ca(); }

    // The request as the page sends it: several connections.
    transfer::UploadConfig config_for(const RemoteFolder& remote) const {
        transfer::UploadConfig config = server_config(GetParam(), remote, local.path());
        config.connections = 3;
        return config;
    }

    // The dispatcher and the handovers are locals of the test bodies, so they are destroyed before
    // these members: the sink and both folders outlive whatever uses them.
    ScopedHome home;
    TempDir local;
    RecordingSink sink;
};

TEST_P(FtpHandover, UploadRunsOnTheControlConnectionTheCheckLoggedInWith) {
    write_file(local.path() / "index.php", "<?php echo 1;");
    RemoteFolder remote("ftp-handover");
    remote.create();
    const auto config = config_for(remote);
    // Inside the first file's event the upload is under way: the server
    // processes serving this process's control connections then.
    std::vector<int> serving_upload;
    // Keeps only the first non-empty list, so a later progress event cannot overwrite what was
    // seen while the upload was running.
    sink.on_emit = [&](std::string_view name) {
        if (name == "upload-progress" && serving_upload.empty()) {
            serving_upload = server_processes_of_every_connection(config.port);
        }
    };
    // Both commands must go through this one dispatcher: the session the check leaves behind has
    // to last from one dispatch to the next.
    commands::Dispatcher dispatcher(sink);

    auto exists = run_task(dispatcher, "check_remote_dir", config);
    ASSERT_TRUE(exists) << exists.error().text;
    EXPECT_EQ(*exists, "true");
    ASSERT_EQ(open_connections_to(config.port), 1) << "the checked session is not kept";
    const std::vector<int> serving_check = server_processes_of_connection(config.port);
    ASSERT_FALSE(serving_check.empty());

    // One file: the upload needs one connection only, the one handed over.
    auto done = run_task(dispatcher, "upload_folder", config);
    ASSERT_TRUE(done) << done.error().text;
    // Equal process ids mean the same server processes served both commands; a fresh login would
    // be served by others. Two empty lists cannot pass as equal, because serving_check was
    // asserted non-empty above.
    EXPECT_EQ(serving_upload, serving_check) << "the upload did not run on the checked connection";
    EXPECT_EQ(read_file(remote.path() / "index.php"), "<?php echo 1;");
    EXPECT_EQ(open_connections_to(config.port), 0);
}

TEST_P(FtpHandover, SessionGoneOnTheServerSideIsReplacedByANewOne) {
    write_file(local.path() / "a.txt", "alpha");
    write_file(local.path() / "b.txt", "beta");
    RemoteFolder remote("ftp-handover-gone");
    remote.create();
    const auto config = config_for(remote);
    commands::Dispatcher dispatcher(sink);
    ASSERT_TRUE(run_task(dispatcher, "check_remote_dir", config));
    const std::vector<int> serving_check = server_processes_of_connection(config.port);
    ASSERT_FALSE(serving_check.empty());
    for (int pid : serving_check) {
        ::kill(pid, SIGKILL);
    }
    // The upload may start only once the connection is seen closed; otherwise it could race with
    // the kill and the test would not reliably meet a session that is already dead.
    ASSERT_TRUE(wait_until([&] { return open_connections_to(config.port) == 0; }, 10s))
        << "the server's end of the kept connection did not close";

    auto done = run_task(dispatcher, "upload_folder", config);

    ASSERT_TRUE(done) << done.error().text;
    EXPECT_EQ(read_file(remote.path() / "a.txt"), "alpha");
    EXPECT_EQ(read_file(remote.path() / "b.txt"), "beta");
    // Looks for the quoted word in every payload, so replacing the dead session must not show up
    // as a failed file even when the run as a whole succeeds.
    for (const auto& event : sink.events()) {
        EXPECT_EQ(event.payload.find("\"error\""), std::string::npos) << event.payload;
    }
    EXPECT_EQ(open_connections_to(config.port), 0);
}

// A request that differs in what decides the login never gets the session;
// it is closed at once.
TEST_P(FtpHandover, SessionKeptForAnotherRequestIsClosed) {
    RemoteFolder remote("ftp-handover-other");
    remote.create();
    const auto config = config_for(remote);
    const std::vector<std::function<void(transfer::UploadConfig&)>> changes = {
        [](auto& other) { other.password += "x"; },
        [](auto& other) { other.username += "x"; },
        [](auto& other) { other.port += 1; },
        [](auto& other) {
            other.protocol = other.protocol == transfer::Protocol::ftp ? transfer::Protocol::ftps
                                                                       : transfer::Protocol::ftp;
        },
        // Names in another character set: the session may have switched the
        // server to UTF-8 already.
        [](auto& other) { other.charset = NameCharset::latin1; },
    };
    transfer::SessionHandover handover;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "change " << i);
        auto exists = transfer::check_remote_dir(config, handover);
        ASSERT_TRUE(exists) << exists.error().text;
        ASSERT_TRUE(handover.holds());
        transfer::UploadConfig other = config;
        changes[i](other);
        EXPECT_EQ(handover.take(other, {}), nullptr);
        EXPECT_FALSE(handover.holds());
        EXPECT_EQ(open_connections_to(config.port), 0);
        EXPECT_EQ(handover.take(config, {}), nullptr) << "closed, yet still there";
    }
}

TEST_P(FtpHandover, SessionNotTakenInTimeIsClosedAndOneTakenInTimeAnswers) {
    RemoteFolder remote("ftp-handover-idle");
    remote.create();
    const auto config = config_for(remote);
    {
        transfer::SessionHandover handover(200ms);
        ASSERT_TRUE(transfer::check_remote_dir(config, handover));
        ASSERT_TRUE(wait_until([&] { return !handover.holds(); }, 10s))
            << "the kept session outlived its idle limit";
        EXPECT_TRUE(wait_until([&] { return open_connections_to(config.port) == 0; }, 10s))
            << "the expired session was not closed";
        EXPECT_EQ(handover.take(config, {}), nullptr);
    }
    transfer::SessionHandover handover;
    ASSERT_TRUE(transfer::check_remote_dir(config, handover));
    auto session = handover.take(config, {});
    ASSERT_NE(session, nullptr);
    auto answer = session->probe_folder(config.remote_path);
    EXPECT_TRUE(answer && *answer) << "the session handed over does not answer";
    session->close_session();
    EXPECT_EQ(open_connections_to(config.port), 0);

    // Kept again and never taken: the handover's end closes it.
    {
        transfer::SessionHandover ending;
        ASSERT_TRUE(transfer::check_remote_dir(config, ending));
        ASSERT_EQ(open_connections_to(config.port), 1);
    }
    EXPECT_EQ(open_connections_to(config.port), 0);
}

// The parameter doubles as the test name's suffix, so a failure under "/ftps" tells at once which
// protocol broke.
INSTANTIATE_TEST_SUITE_P(Protocols, FtpHandover, ::testing::Values("ftp", "ftps"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace orvane::testing
