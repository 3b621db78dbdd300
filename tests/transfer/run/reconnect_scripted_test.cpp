// A control connection that the server drops in the middle of a run, against
// a scripted server (no real server drops it at a chosen command): the
// session is opened again, the file in flight is sent once more, and the run
// goes on; a refused file is no reason to reconnect; when every new attempt
// fails, the remaining files fail as they always did.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/scripted_ftp_server.hpp"
#include "tests/support/transfer_test_support.hpp"
#include "transfer/jobs/upload_job.hpp"
#include "transfer/run/stderr_diagnostics.hpp"
#include "transfer/run/transfer_loop.hpp"

namespace orvane::transfer {
namespace {

using namespace std::chrono_literals;
using orvane::testing::RecordingSink;
using orvane::testing::ScriptedFtpServer;
using Script = ScriptedFtpServer::Script;
using orvane::testing::TempDir;
using ::testing::HasSubstr;

constexpr int kFiles = 8;
// Short waits between attempts: the tests need not last the 7 s that the
// production waits add up to.
const ReconnectPolicy kQuickPolicy{{10ms, 20ms, 40ms}};

using UploadRun = orvane::testing::FtpUploadRun;

class ReconnectScripted : public ::testing::Test {
  protected:
    TempDir local;
    std::map<std::string, std::string> files;  // remote path -> contents

    void SetUp() override {
        for (int i = 1; i <= kFiles; ++i) {
            std::string name = "f" + std::to_string(i) + ".txt";
            std::string contents = "contents of file " + std::to_string(i) + "\n";
            local.write(name, contents);
            files["/site/" + name] = contents;
        }
    }

    UploadRun upload(const ScriptedFtpServer& server) {
        UploadConfig config{"127.0.0.1",          "user",        "secret",
                            server.port(),        Protocol::ftp, "/site",
                            local.path().string()};
        // The single sequence of commands, file after file.
        config.connections = 1;
        UploadRun run;
        RecordingSink sink;
        StderrDiagnostics diagnostics;
        ::testing::internal::CaptureStderr();
        if (auto done = upload_folder(config, sink, SessionOptions{}, diagnostics, kQuickPolicy);
            !done) {
            run.result = std::unexpected(done.error().text);
        }
        run.errors = ::testing::internal::GetCapturedStderr();
        run.events = sink.events();
        return run;
    }

    // One "upload-progress" per file, `current` 1..total in order, each file
    // named once, every status `status`; then one "upload-complete".
    void expect_exact_events(const UploadRun& run, const std::vector<std::string>& statuses) {
        ASSERT_EQ(run.events.size(), static_cast<std::size_t>(kFiles) + 1);
        std::vector<std::string> names;
        for (int i = 0; i < kFiles; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(run.events[i].first, "upload-progress");
            auto payload = nlohmann::json::parse(run.events[i].second);
            EXPECT_EQ(payload["current"], i + 1);
            EXPECT_EQ(payload["total"], kFiles);
            EXPECT_EQ(payload["status"], statuses.at(i));
            names.push_back(payload["filename"]);
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
        EXPECT_EQ(names.size(), static_cast<std::size_t>(kFiles));
        EXPECT_EQ(run.events.back().first, "upload-complete");
        EXPECT_EQ(run.events.back().second, R"({"total_files":8,"remote_path":"/site"})");
    }

    static int count(const std::string& text, const std::string& part) {
        int n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            ++n;
        }
        return n;
    }
};

// Per file the client sends CWD /site, CWD /, PASV, STOR, SIZE. Each case
// drops the connection at one step of the files after the fifth.
TEST_F(ReconnectScripted, DroppedControlConnectionIsReopenedAndTheRunGoesOn) {
    struct Case {
        std::string name;
        std::string verb;
        int nth;
    };
    const Case cases[] = {
        {"between the 5th and the 6th file", "CWD", 11},
        {"at the 6th file's PASV", "PASV", 6},
        {"at the 6th file's STOR", "STOR", 6},
        {"after the 6th file's data, at its SIZE", "SIZE", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server(Script().drop(c.verb, c.nth));

        UploadRun run = upload(server);

        ASSERT_TRUE(run.result.has_value()) << run.result.error();
        expect_exact_events(run, std::vector<std::string>(kFiles, "success"));
        EXPECT_EQ(server.stored(), files);
        EXPECT_EQ(server.connections(), 2);
        auto commands = server.commands();
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "USER user"), 2);
        EXPECT_EQ(count(run.errors, "re-established on attempt 1 of 3"), 1) << run.errors;
        EXPECT_EQ(count(run.errors, "\n"), 1) << run.errors;
    }
}

TEST_F(ReconnectScripted, RefusedFileIsAnErrorOfItsOwnWithoutReconnecting) {
    ScriptedFtpServer server(Script().reply("STOR", "553 Could not create file."));

    UploadRun run = upload(server);

    ASSERT_TRUE(run.result.has_value()) << run.result.error();
    expect_exact_events(run, std::vector<std::string>(kFiles, "error"));
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(count(run.errors, "Upload error for "), kFiles);
    EXPECT_THAT(run.errors, HasSubstr("Upload error for f1.txt: Invalid response: [553] 553 Could "
                                      "not create file.\n"));
    EXPECT_EQ(count(run.errors, "Connection lost"), 0) << run.errors;
}

TEST_F(ReconnectScripted, WhenNoAttemptSucceedsTheRemainingFilesFailAsBefore) {
    ScriptedFtpServer server(
        Script().drop("PASV", 6).greet_later("421 Service not available, try later"));

    UploadRun run = upload(server);

    ASSERT_TRUE(run.result.has_value()) << run.result.error();
    expect_exact_events(
        run, {"success", "success", "success", "success", "success", "error", "error", "error"});
    EXPECT_EQ(server.connections(), 4);  // the first, then three attempts
    EXPECT_THAT(run.errors,
                HasSubstr("; not re-established after 3 attempts: Connessione fallita: Invalid "
                          "response: [421] 421 Service not available, try later\n"));
    // The last three files in walk order, each with the lost connection's text.
    EXPECT_EQ(count(run.errors, ": Connection error: the server closed the connection\n"), 3)
        << run.errors;
    EXPECT_EQ(count(run.errors, "Upload error for "), 3) << run.errors;
    EXPECT_EQ(count(run.errors, "Connection lost"), 1) << run.errors;
}

}  // namespace
}  // namespace orvane::transfer
