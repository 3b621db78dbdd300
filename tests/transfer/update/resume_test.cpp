// Resuming an interrupted update run: after a cancel at the 100th of 2,000
// files, and after the command-line tool was killed in the middle of a run.
// Every file whose "upload-progress" had been reported was in the journal, so
// the next update run sends only the rest.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tests/real_servers/real_servers.hpp"
#include "tests/real_servers/stopping_sink.hpp"
#include "tests/support/scoped_config_home.hpp"
#include "transfer/jobs/upload_job.hpp"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// orvane-cli running `upload_folder`, its standard output read line by line.
class RunningCli {
  public:
    // If the pipe cannot be made, pid_ and out_ both stay -1: no child is started, line() gives
    // nothing and the destructor has nothing to clean up.
    explicit RunningCli(const std::string& arguments) {
        int out[2];
        // O_CLOEXEC closes both original pipe ends when the child execs. The copy that dup2 puts
        // on standard output does not carry the flag, so it stays open for the tool.
        if (::pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);
            ::execl(ORVANE_CLI_PATH, "orvane-cli", "invoke", "upload_folder", arguments.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // With the parent's write end closed, the child side holds the only ones, so read() can
        // report the end of output once the child is gone.
        out_ = out[0];
    }
    // Also covers a failed ASSERT that leaves the test early: a child still running is killed and
    // reaped. After kill_hard() pid_ is -1, so the same pid is not signalled twice.
    ~RunningCli() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) {
            ::close(out_);
        }
    }

    // The next line, waiting until `deadline`; nothing at the end or past it.
    std::optional<std::string> line(Clock::time_point deadline) {
        // Buffered text is searched before the pipe is read, because one read may bring several
        // lines. If "a\nb\nc" arrives, two calls return "a" and "b" without reading, and "c" waits
        // for its newline.
        for (;;) {
            if (auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            // Worked out again on each round, so output arriving in small pieces cannot stretch
            // the wait past the deadline.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd watched{out_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&watched, 1, static_cast<int>(left.count())) <= 0) {
                return std::nullopt;
            }
            char chunk[4096];
            const ssize_t got = ::read(out_, chunk, sizeof chunk);
            // Zero is the end of the output and a negative value an error. An unfinished last line
            // stays in buffer_ and is not returned.
            if (got <= 0) {
                return std::nullopt;
            }
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    // SIGKILL cannot be caught, so the tool gets no chance to tidy up. The waitpid ensures it is
    // gone before the caller goes on. Needs a child that was started and not yet reaped, because
    // kill() with -1 addresses every process the user may signal.
    void kill_hard() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

TEST(Resume, AfterAKilledRunOnlyTheFilesNotYetVerifiedAreSent) {
    ScopedHome home;
    ScopedConfigHome config_home(home.path());
    TempDir local;
    constexpr int kFiles = 600;
    for (int i = 0; i < kFiles; ++i) {
        // Spreads the files over d0 to d5, 100 in each; file 7 becomes d1/f0007.txt.
        write_file(local.path() / fmt::format("d{}/f{:04}.txt", i % 6, i), std::string(64, 'x'));
    }
    RemoteFolder remote("resume");
    auto config = server_config("sftp", remote, local.path());
    auto arguments = command_arguments(config);
    arguments["config"]["update"] = "changed";

    int seen = 0;
    {
        RunningCli cli(arguments.dump());
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (seen < 100) {
            auto line = cli.line(deadline);
            ASSERT_TRUE(line) << "orvane-cli printed only " << seen << " progress events in 30 s";
            const auto event = nlohmann::json::parse(*line);
            ASSERT_EQ(event["event"], "upload-progress") << *line;
            ASSERT_EQ(event["payload"]["status"], "success") << *line;
            ++seen;
        }
        // The tool keeps working while its lines are read, so more than 100 files may be finished
        // by now.
        cli.kill_hard();
    }

    config.update = transfer::UploadConfig::Update::changed;
    RecordingSink sink;
    ASSERT_TRUE(transfer::upload_folder(config, sink));
    int sent = 0;
    int unchanged = 0;
    for (const auto& event : sink.events()) {
        if (event.name == "upload-progress") {
            const std::string status = nlohmann::json::parse(event.payload)["status"];
            sent += status == "success" ? 1 : 0;
            unchanged += status == "unchanged" ? 1 : 0;
        }
    }
    EXPECT_EQ(sent + unchanged, kFiles);
    // At least, not exactly: files finished after the last line read also count as unchanged.
    EXPECT_GE(unchanged, seen) << "a file reported as sent before the kill was sent again";
    EXPECT_GT(sent, 0) << "the first run was not stopped in the middle";
    EXPECT_EQ(files_below(remote.path()), files_below(local.path()));
}

// The statuses of a run's "upload-progress" events, counted.
std::map<std::string, int> status_counts(const StoppingSink& sink) {
    // Only statuses that occurred get an entry, so comparing with an exact map also proves that no
    // file ended in another status.
    std::map<std::string, int> counts;
    for (const auto& progress : sink.named("upload-progress")) {
        ++counts[progress["status"].get<std::string>()];
    }
    return counts;
}

class CancelThenResume : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override { trust_test_ca(); }
    ScopedHome home;
    // Declared after home because its initializer uses home.path().
    ScopedConfigHome config_home{home.path()};
    TempDir local;
    RemoteFolder remote{"cancel-resume"};
};

// The parameter itself becomes the suffix of the test name, so it may hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Servers, CancelThenResume, ::testing::Values("ftp", "sftp"),
                         [](const auto& info) { return info.param; });

TEST_P(CancelThenResume, After100Of2000OnlyTheRestAreSent) {
    constexpr int kFiles = 2000;
    constexpr int kStopAt = 100;
    for (int i = 0; i < kFiles; ++i) {
        // Gives 20 folders of 100 files, d00 to d19; file 1999 is d19/f1999.txt.
        write_file(local.path() / fmt::format("d{:02}/f{:04}.txt", i / 100, i),
                   fmt::format("file {}\n", i));
    }
    auto config = server_config(GetParam(), remote, local.path());
    config.accept_new_host_key = true;
    config.update = transfer::UploadConfig::Update::changed;

    StoppingSink first;
    // The name is tested first, so "current" is looked up only in progress payloads.
    first.when = [](std::string_view event, const StoppingSink::json& payload) {
        return event == "upload-progress" && payload["current"] == kStopAt;
    };
    KeptLines diagnostics;
    const auto cancelled = transfer::upload_folder(config, first, transfer::SessionOptions{},
                                                   diagnostics, {}, first.source.get_token());
    ASSERT_FALSE(cancelled.has_value()) << "the first run was not stopped";
    ASSERT_EQ(cancelled.error().kind, Failure::Kind::cancelled) << cancelled.error().text;
    const auto stopped = first.named("upload-cancelled");
    ASSERT_EQ(stopped.size(), 1u);
    // The cancel takes effect exactly at the file that triggered it: the 100th counts as done and
    // no 101st reaches the server.
    ASSERT_EQ(stopped[0]["done"], kStopAt);
    EXPECT_EQ(status_counts(first), (std::map<std::string, int>{{"success", kStopAt}}));
    ASSERT_EQ(files_below(remote.path()).size(), static_cast<std::size_t>(kStopAt));

    StoppingSink resumed;
    ASSERT_TRUE(transfer::upload_folder(config, resumed, transfer::SessionOptions{}, diagnostics))
        << diagnostics.text();
    // 2000 - 100 = 1900 files are sent, and the 100 from the cancelled run are recognised as
    // unchanged.
    EXPECT_EQ(status_counts(resumed),
              (std::map<std::string, int>{{"success", kFiles - kStopAt}, {"unchanged", kStopAt}}));
    EXPECT_EQ(files_below(remote.path()), files_below(local.path()));
}

}  // namespace
}  // namespace orvane::testing
