// What the FTP client sends to the real vsftpd, command by command, for a
// normal upload, a wrong password and the remote folder check. The commands
// are taken as they go out (the session's command observer; the password
// shows as ****).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tests/real_servers/real_servers.hpp"
#include "transfer/ftp/ftp_session.hpp"
#include "transfer/jobs/remote_check.hpp"
#include "transfer/jobs/upload_job.hpp"
#include "transfer/run/stderr_diagnostics.hpp"
#include "transfer/run/transfer_loop.hpp"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;

// Runs uploads and a folder check against the real server, once over ftp and once over ftps, and
// compares the exact commands the client sent. A test writes local files, points a config at a
// remote folder and calls the fixture's upload, which opens a session and runs the transfer loop.
// The observer set in SetUp appends outgoing commands to one shared list, so a test that makes a
// second run has to clear that list first. Expected lists are the opening commands plus those
// particular to the test.
class VsftpdTranscript : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        trust_test_ca();
        // The line is copied into a string of its own, because the list is read after the run,
        // when the viewed bytes may be gone.
        options.on_command = [this](std::string_view line) { sent.emplace_back(line); };
    }

    // Opens a session with `config`, runs the loop; the loop's answer.
    std::expected<void, std::string> upload(const transfer::UploadConfig& config) {
        // The session is local to this method, so it is gone before the caller looks at the list;
        // the closing QUIT is already in it.
        auto session = transfer::open_ftp_session(transfer::login_of(config), GetParam() == "ftps",
                                                  true, options);
        if (!session) {
            return std::unexpected(session.error().text);
        }
        transfer::StderrDiagnostics diagnostics;
        if (auto done = transfer::run_transfer_loop(*session, config, sink, diagnostics); !done) {
            return std::unexpected(done.error().text);
        }
        return {};
    }

    // The commands of opening a session, as this protocol sends them.
    std::vector<std::string> opening(bool binary = true) const {
        std::vector<std::string> lines;
        if (GetParam() == "ftps") {
            // AUTH TLS comes before USER so that name and password travel encrypted; PBSZ has to
            // precede PROT, and PROT P encrypts the data connection too.
            lines = {"AUTH TLS", "PBSZ 0", "PROT P"};
        }
        lines.push_back("USER " + TestServers::get().value("ORVANE_TEST_USER"));
        lines.push_back("PASS ****");
        // The wrong-password and folder-check tests pass false: the first never gets past PASS,
        // the second transfers no file.
        if (binary) {
            lines.push_back("TYPE I");
        }
        return lines;
    }

    static std::vector<std::string> plus(std::vector<std::string> head,
                                         const std::vector<std::string>& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    }

    ScopedHome home;
    TempDir local;
    RecordingSink sink;
    transfer::FtpOptions options;
    std::vector<std::string> sent;
};

TEST_P(VsftpdTranscript, UploadMakesMissingFoldersThenFindsThem) {
    write_file(local.path() / "css/a.css", "body{}");
    RemoteFolder remote("transcript");
    const std::string top = remote.ftp_path();
    auto config = server_config(GetParam(), remote, local.path());
    // The trailing slash must not double: site/ and css/a.css are expected to join as
    // /site/css/a.css.
    config.remote_path = top + "/site/";

    auto first = upload(config);
    ASSERT_TRUE(first) << first.error();
    // Each missing level is tried with CWD and then made with MKD, parents first, since MKD on a
    // child needs its parent. STOR and SIZE use absolute paths after the return to the root.
    EXPECT_THAT(
        sent, ElementsAreArray(plus(
                  opening(),
                  {"CWD " + top, "MKD " + top, "CWD " + top + "/site", "MKD " + top + "/site",
                   "CWD " + top + "/site/css", "MKD " + top + "/site/css", "CWD /", "PASV",
                   "STOR " + top + "/site/css/a.css", "SIZE " + top + "/site/css/a.css", "QUIT"})));
    EXPECT_EQ(read_file(remote.path() / "site/css/a.css"), "body{}");

    // The second time every folder exists: no MKD.
    sent.clear();
    auto second = upload(config);
    ASSERT_TRUE(second) << second.error();
    EXPECT_THAT(
        sent, ElementsAreArray(
                  plus(opening(), {"CWD " + top, "CWD " + top + "/site", "CWD " + top + "/site/css",
                                   "CWD /", "PASV", "STOR " + top + "/site/css/a.css",
                                   "SIZE " + top + "/site/css/a.css", "QUIT"})));
    // The sink is not cleared between the runs, so this looks at the events of both.
    for (const auto& event : sink.events()) {
        if (event.name == "upload-progress") {
            EXPECT_EQ(nlohmann::json::parse(event.payload)["status"], "success");
        }
    }
}

TEST_P(VsftpdTranscript, RootRemotePathStillReturnsToSlash) {
    // The file lands in the home folder that all runs share, so protocol and process id keep the
    // names apart, as in root-ftps-4321.html.
    const std::string name = "root-" + GetParam() + "-" + std::to_string(::getpid()) + ".html";
    write_file(local.path() / name, "<html>");
    RemoteFolder remote("unused");
    auto config = server_config(GetParam(), remote, local.path());
    config.remote_path = "/";
    const fs::path landed = fs::path(TestServers::get().value("ORVANE_TEST_HOME")) / name;

    auto result = upload(config);
    // Read and removed before the first ASSERT, which would leave the test on failure and the file
    // in the shared home.
    const std::string arrived = read_file(landed);
    fs::remove(landed);

    ASSERT_TRUE(result) << result.error();
    EXPECT_THAT(sent, ElementsAreArray(plus(
                          opening(), {"CWD /", "PASV", "STOR /" + name, "SIZE /" + name, "QUIT"})));
    EXPECT_EQ(arrived, "<html>");
}

TEST_P(VsftpdTranscript, WrongPasswordEndsTheOpeningWithTheServersReply) {
    RemoteFolder remote("unused");
    auto config = server_config(GetParam(), remote, local.path());
    // A prefix on the real password is sure to differ from it, whatever that is.
    config.password = "wrong-" + config.password;
    auto result = upload(config);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Login fallito: Invalid response: [530] 530 Login incorrect.");
    EXPECT_THAT(sent, ElementsAreArray(opening(false)));
    // Opening fails before the loop is given the sink, so no event can have been sent.
    EXPECT_TRUE(sink.events().empty());
}

TEST_P(VsftpdTranscript, RemoteCheckChangesDirectoryOnceAndQuits) {
    RemoteFolder remote("check");
    remote.create("present");
    auto config = server_config(GetParam(), remote, local.path());
    for (const auto& [folder, exists] : {std::pair{remote.ftp_path() + "/present", true},
                                         {remote.ftp_path() + "/absent", false}}) {
        SCOPED_TRACE(folder);
        sent.clear();
        config.remote_path = folder;
        auto answer = transfer::check_remote_dir(config, {.ftp = options, .sftp = {}});
        ASSERT_TRUE(answer) << answer.error().text;
        // A missing folder is a successful answer of false, not an error, which is why the ASSERT
        // above holds for both cases.
        EXPECT_EQ(*answer, exists);
        // The same single CWD answers both cases, and no MKD appears: the check must not create
        // the folder it asks about.
        EXPECT_THAT(sent, ElementsAreArray(plus(opening(false), {"CWD " + folder, "QUIT"})));
    }
}

INSTANTIATE_TEST_SUITE_P(Protocols, VsftpdTranscript, ::testing::Values("ftp", "ftps"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace orvane::testing
