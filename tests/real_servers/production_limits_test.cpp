// The time limits the application ships with, not shortened: an FTP and an
// SFTP upload run side by side through the dispatcher, and after each one's
// first file the server processes of its connection are stopped (SIGSTOP).
// Each job waits out its limit once, takes the connection for gone, opens a
// new one (the listener still answers), sends the file in flight again and
// completes. This costs one production limit (60 s) of wall time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include <nlohmann/json.hpp>

#include "tests/real_servers/real_servers.hpp"
#include "tests/support/dispatch_support.hpp"
#include "transfer/ftp/ftp_session.hpp"
#include "transfer/sftp/sftp_session.hpp"

namespace orvane::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

// Stops the server side of a job's connection when its first file is reported.
class StallingSink : public EventSink {
  public:
    struct Job {
        std::uint16_t port = 0;
        StoppedProcesses stopped;
        Clock::time_point stopped_at;
        std::vector<std::string> statuses;
        int completions = 0;
    };

    void emit(std::string_view event, std::string payload_json) noexcept override {
        std::lock_guard lock(mutex_);
        json payload = json::parse(payload_json);
        Job& job = event == "upload-progress"
                       ? job_for(payload["filename"].get<std::string>())
                       : job_for(payload["remote_path"].get<std::string>().substr(
                             payload["remote_path"].get<std::string>().rfind('/') + 1));
        if (event == "upload-complete") {
            ++job.completions;
            return;
        }
        job.statuses.push_back(payload["status"]);
        if (job.stopped.empty()) {
            job.stopped.stop(server_processes_of_connection(job.port));
            job.stopped_at = Clock::now();
        }
    }

    // Jobs are told apart by the first letter of their file names and folder.
    Job& job_for(const std::string& name) { return name.at(0) == 'f' ? ftp : sftp; }

    std::mutex mutex_;
    Job ftp;
    Job sftp;
};

TEST(ProductionLimits, StoppedServersAreReopenedAfterOneLimit) {
    trust_test_ca();
    ScopedHome home;
    TempDir local_ftp;
    TempDir local_sftp;
    for (const char* name : {"1.txt", "2.txt", "3.txt"}) {
        write_file(local_ftp.path() / (std::string("f") + name), name);
        write_file(local_sftp.path() / (std::string("s") + name), name);
    }
    RemoteFolder remote("limits");
    auto request = [&](const std::string& protocol, const TempDir& local, const char* folder) {
        auto config = server_config(protocol, remote, local.path());
        config.remote_path += std::string("/") + folder;
        return command_arguments(config);
    };
    StallingSink sink;
    sink.ftp.port = TestServers::get().port("ORVANE_TEST_FTP_PORT");
    sink.sftp.port = TestServers::get().port("ORVANE_TEST_SFTP_PORT");
    const auto ftp_limit = transfer::FtpOptions{}.wait_limit;
    const auto sftp_limit = transfer::SftpOptions{}.wait_limit;
    const auto answer_limit =
        std::chrono::duration_cast<std::chrono::seconds>(std::max(ftp_limit, sftp_limit) * 3);

    testing_support::AnswerBox ftp_answer;
    testing_support::AnswerBox sftp_answer;
    std::atomic<Clock::time_point> ftp_done;
    std::atomic<Clock::time_point> sftp_done;
    auto timed = [](testing_support::AnswerBox& box, std::atomic<Clock::time_point>& done) {
        return [&done, respond = box.responder()](commands::Answer answer) {
            done = Clock::now();
            respond(std::move(answer));
        };
    };
    ::testing::internal::CaptureStderr();
    {
        commands::Dispatcher dispatcher(sink, 2);
        dispatcher.dispatch("upload_folder", request("ftp", local_ftp, "ftp"),
                            timed(ftp_answer, ftp_done));
        dispatcher.dispatch("upload_folder", request("sftp", local_sftp, "sftp"),
                            timed(sftp_answer, sftp_done));
        const bool ftp_answered = ftp_answer.wait_for_answer(answer_limit);
        const bool sftp_answered = sftp_answer.wait_for_answer(answer_limit);
        EXPECT_TRUE(ftp_answered) << "the FTP upload did not end within " << answer_limit.count()
                                  << " s";
        EXPECT_TRUE(sftp_answered)
            << "the SFTP upload did not end within " << answer_limit.count() << " s";
    }
    const std::string errors = ::testing::internal::GetCapturedStderr();

    std::lock_guard lock(sink.mutex_);
    for (auto* job : {&sink.ftp, &sink.sftp}) {
        ASSERT_FALSE(job->stopped.empty()) << "the server's processes were not found";
        EXPECT_EQ(job->statuses, (std::vector<std::string>{"success", "success", "success"}));
        EXPECT_EQ(job->completions, 1);
    }
    EXPECT_EQ(ftp_answer.first(), "null");
    EXPECT_EQ(sftp_answer.first(), "null");
    // The two jobs' lines come in either order, one each.
    EXPECT_THAT(errors, HasSubstr("Connection lost (Connection error: Connection timed out (os "
                                  "error 110)); re-established on attempt 1 of 3\n"));
    EXPECT_THAT(errors, HasSubstr("Connection lost ([Session(-9)] Timed out); re-established on "
                                  "attempt 1 of 3\n"));
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 2) << errors;
    // One wait for the limit each; without the cut every further request
    // would wait again.
    const auto ftp_waited = ftp_done.load() - sink.ftp.stopped_at;
    const auto sftp_waited = sftp_done.load() - sink.sftp.stopped_at;
    EXPECT_GE(ftp_waited, ftp_limit);
    EXPECT_LT(ftp_waited, ftp_limit * 2);
    EXPECT_GE(sftp_waited, sftp_limit);
    EXPECT_LT(sftp_waited, sftp_limit * 2);
}

}  // namespace
}  // namespace orvane::testing
