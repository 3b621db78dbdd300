// The remote check's SFTP session handed to the upload that follows, against
// the real sshd: the upload runs on the very connection the check logged in
// with; a session kept for another request, kept too long or gone on the
// server's side is never used, and nothing is left open.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"
#include "tests/support/dispatch_support.hpp"
#include "tests/support/sftp_test_support.hpp"
#include "transfer/jobs/remote_check.hpp"
#include "transfer/jobs/session_handover.hpp"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::uint16_t sftp_port() {
    return TestServers::get().port("ORVANE_TEST_SFTP_PORT");
}

// The request as the page sends it: no "connections" key, so several.
nlohmann::json page_request(const transfer::UploadConfig& config) {
    // Protocol and host key consent are fixed here, not taken from config, and config.connections
    // is not passed on. A test that needs another value has to change the returned JSON.
    return {{"host", config.host},
            {"username", config.username},
            {"password", config.password},
            {"port", config.port},
            {"protocol", "sftp"},
            {"remote_path", config.remote_path},
            {"local_path", config.local_path},
            {"accept_new_host_key", true}};
}

// Turns the dispatcher's callback into a blocking call: the box collects the answer, and after 60
// seconds without one the caller gets a timeout failure instead of a hanging test.
commands::Answer run_task(commands::Dispatcher& dispatcher, std::string_view command,
                          const nlohmann::json& config) {
    testing_support::AnswerBox box;
    dispatcher.dispatch(command, {{"config", config}}, box.responder());
    if (!box.wait_for_answer(60s)) {
        return std::unexpected(
            Failure{Failure::Kind::timeout, std::string(command) + " not answered within 60 s"});
    }
    return box.first();
}

// The dispatcher is left out on purpose of the shared members: each test builds its own after
// sink, so it is destroyed before the sink it refers to.
class Handover : public ::testing::Test {
  protected:
    ScopedHome home;
    TempDir local;
    RecordingSink sink;
};

TEST_F(Handover, UploadRunsOnTheConnectionTheCheckLoggedInWith) {
    write_file(local.path() / "index.php", "<?php echo 1;");
    RemoteFolder remote("handover");
    const auto config = sftp_config((remote.path() / "site").string(), local.path().string());
    // Inside the first file's event the upload is under way: the server
    // processes serving this process then.
    std::vector<int> serving_upload;
    // Only the first progress event is recorded, as later ones find the list filled. The processes
    // of every connection are collected, so a second connection opened beside the kept one would
    // also make the comparison below fail.
    sink.on_emit = [&](std::string_view name) {
        if (name == "upload-progress" && serving_upload.empty()) {
            serving_upload = server_processes_of_every_connection(sftp_port());
        }
    };
    commands::Dispatcher dispatcher(sink);

    auto exists = run_task(dispatcher, "check_remote_dir", page_request(config));
    ASSERT_TRUE(exists) << exists.error().text;
    EXPECT_EQ(*exists, "false");
    // The check has answered, yet its connection must still be open; the process ids read next
    // identify it on the server's side.
    ASSERT_EQ(open_connections_to(sftp_port()), 1) << "the checked session is not kept";
    const std::vector<int> serving_check = server_processes_of_connection(sftp_port());
    ASSERT_FALSE(serving_check.empty());

    // One file: the upload needs one connection only, the one handed over.
    auto done = run_task(dispatcher, "upload_folder", page_request(config));
    ASSERT_TRUE(done) << done.error().text;
    // Equal process ids prove that it is the same connection. A fresh login would be served by
    // other processes, even if the upload itself went well.
    EXPECT_EQ(serving_upload, serving_check) << "the upload did not run on the checked connection";
    EXPECT_EQ(read_file(remote.path() / "site" / "index.php"), "<?php echo 1;");
    EXPECT_EQ(open_connections_to(sftp_port()), 0);
}

TEST_F(Handover, SessionGoneOnTheServerSideIsReplacedByANewOne) {
    write_file(local.path() / "a.txt", "alpha");
    write_file(local.path() / "b.txt", "beta");
    RemoteFolder remote("handover-gone");
    const auto config = sftp_config((remote.path() / "site").string(), local.path().string());
    commands::Dispatcher dispatcher(sink);
    ASSERT_TRUE(run_task(dispatcher, "check_remote_dir", page_request(config)));
    const std::vector<int> serving_check = server_processes_of_connection(sftp_port());
    ASSERT_FALSE(serving_check.empty());
    // Ends the connection from the server's side while the handover still holds the session, as a
    // server that drops an idle client would.
    for (int pid : serving_check) {
        ::kill(pid, SIGKILL);
    }
    // Waits until the connection is really gone; otherwise the upload could start while the kept
    // session still looks alive.
    ASSERT_TRUE(wait_until([] { return open_connections_to(sftp_port()) == 0; }, 10s))
        << "the server's end of the kept connection did not close";

    auto done = run_task(dispatcher, "upload_folder", page_request(config));

    ASSERT_TRUE(done) << done.error().text;
    EXPECT_EQ(read_file(remote.path() / "site" / "a.txt"), "alpha");
    EXPECT_EQ(read_file(remote.path() / "site" / "b.txt"), "beta");
    // The dead session must be replaced unnoticed: no event may carry an "error" value, even
    // though both files arrive in the end.
    for (const auto& event : sink.events()) {
        EXPECT_EQ(event.payload.find("\"error\""), std::string::npos) << event.payload;
    }
    EXPECT_EQ(open_connections_to(sftp_port()), 0);
}

TEST_F(Handover, RequestWithOneConnectionKeepsNothing) {
    RemoteFolder remote("handover-single");
    auto request = page_request(sftp_config(remote.path().string(), local.path().string()));
    // The counterpart of page_request, which leaves the key out: with a single connection allowed,
    // the check closes its session before it answers.
    request["connections"] = 1;
    commands::Dispatcher dispatcher(sink);

    ASSERT_TRUE(run_task(dispatcher, "check_remote_dir", request));

    EXPECT_EQ(open_connections_to(sftp_port()), 0);
}

// One difference between the request a session was kept for and the one asking for it. The change
// is applied to a copy of the first config.
struct OtherRequest {
    const char* name;
    std::function<void(transfer::UploadConfig&)> change;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// OtherRequest.
void PrintTo(const OtherRequest& request, std::ostream* out) {
    *out << request.name;
}

class HandoverRefused : public ::testing::TestWithParam<OtherRequest> {
  protected:
    ScopedHome home;
};

// Kept for one request, asked for by another: closed, and nothing handed over.
TEST_P(HandoverRefused, SessionKeptForAnotherRequestIsClosed) {
    RemoteFolder remote("handover-other");
    auto config = sftp_config(remote.path().string());
    // More than one connection is needed for the check to keep its session at all.
    config.connections = 3;
    transfer::SessionHandover handover;
    auto exists = transfer::check_remote_dir(config, handover);
    ASSERT_TRUE(exists) << exists.error().text;
    ASSERT_TRUE(handover.holds());
    ASSERT_EQ(open_connections_to(sftp_port()), 1);

    auto other = config;
    GetParam().change(other);
    // A request that does not match gets nullptr and also ends the kept session, which the next
    // three checks confirm: nothing held, no connection open, and nothing left even for the
    // original config.
    EXPECT_EQ(handover.take(other, {}), nullptr);

    EXPECT_FALSE(handover.holds());
    EXPECT_EQ(open_connections_to(sftp_port()), 0);
    EXPECT_EQ(handover.take(config, {}), nullptr) << "closed, yet still there";
}

// Each case changes a single field, so each proves that this field alone is enough to refuse the
// session. The cases count on sftp_config giving other values than those set here, for example
// accept_new_host_key being true. Port arithmetic is done in int, hence the cast back.
INSTANTIATE_TEST_SUITE_P(
    Requests, HandoverRefused,
    ::testing::Values(
        OtherRequest{"password", [](auto& c) { c.password += "x"; }},
        OtherRequest{"user", [](auto& c) { c.username = "someone-else"; }},
        OtherRequest{"host", [](auto& c) { c.host = "localhost"; }},
        OtherRequest{"port", [](auto& c) { c.port = static_cast<std::uint16_t>(c.port + 1); }},
        OtherRequest{"protocol", [](auto& c) { c.protocol = transfer::Protocol::ftp; }},
        OtherRequest{"host_key_decision", [](auto& c) { c.accept_new_host_key = false; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HandoverIdle, SessionNotTakenInTimeIsClosed) {
    ScopedHome home;
    RemoteFolder remote("handover-idle");
    auto config = sftp_config(remote.path().string());
    config.connections = 3;
    // Shortens the time a session is kept to 200 ms, so that the test need not wait for the
    // default.
    transfer::SessionHandover handover(200ms);
    ASSERT_TRUE(transfer::check_remote_dir(config, handover));
    ASSERT_EQ(open_connections_to(sftp_port()), 1);

    // Nobody calls take() during this wait, so the handover has to close the session by itself
    // when the time is up.
    EXPECT_TRUE(wait_until([] { return open_connections_to(sftp_port()) == 0; }, 10s))
        << "the idle session was not closed";
    EXPECT_FALSE(handover.holds());
    EXPECT_EQ(handover.take(config, {}), nullptr);
}

TEST(HandoverIdle, MatchingRequestInTimeGetsTheSessionAndEndClosesWhatIsLeft) {
    ScopedHome home;
    RemoteFolder remote("handover-match");
    // The folder has to exist, because probe_folder must answer true further down.
    remote.create();
    auto config = sftp_config(remote.path().string());
    config.connections = 3;
    {
        // The inner block ends the handover's life before the last count, which is how the closing
        // in its destructor gets tested.
        transfer::SessionHandover handover;
        ASSERT_TRUE(transfer::check_remote_dir(config, handover));
        auto session = handover.take(config, {});
        ASSERT_NE(session, nullptr);
        // take() passes ownership to the caller: the handover holds nothing from here on, and the
        // connection closes when session is reset.
        EXPECT_FALSE(handover.holds());
        auto answer = session->probe_folder(remote.path().string());
        EXPECT_TRUE(answer && *answer) << "the session handed over does not answer";
        session.reset();
        EXPECT_EQ(open_connections_to(sftp_port()), 0);

        // Kept again and never taken: the handover's end closes it.
        ASSERT_TRUE(transfer::check_remote_dir(config, handover));
        ASSERT_EQ(open_connections_to(sftp_port()), 1);
    }
    EXPECT_EQ(open_connections_to(sftp_port()), 0);
}

}  // namespace
}  // namespace orvane::testing
