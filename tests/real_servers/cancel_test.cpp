// Cancelling an upload against the real servers: in the middle of a file (the
// job ends within a second and the half-sent file is gone from the server), a
// 200 MiB file stopped 5 MiB in, between files (no further file starts), and
// orvane-cli stopped by SIGINT or SIGTERM. Beside it, the run's byte counts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/diagnostic_sink.hpp"
#include "tests/real_servers/real_servers.hpp"
#include "tests/real_servers/stopping_sink.hpp"
#include "transfer/jobs/upload_job.hpp"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;  // keys in the order they were written
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;

// The job must be over this long after the stop request. The target is a
// second, and it takes tens of milliseconds here; the bound is loose so that
// a busy machine does not fail the test, while a stop that waits for the file
// to finish or for a step's own time limit (15 s and more) still does.
constexpr auto kStopLimit = std::chrono::seconds(10);

void write_file(const fs::path& path, std::size_t size, char fill) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    const std::string block(std::min<std::size_t>(size, 1 << 20), fill);
    for (std::size_t left = size; left > 0;) {
        const std::size_t n = std::min(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

class Cancel : public ::testing::TestWithParam<std::string> {
  protected:
    static void SetUpTestSuite() { trust_test_ca(); }
    ScopedHome home;  // a known_hosts of its own
    TempDir local;
    RemoteFolder remote{"cancel"};

    transfer::UploadConfig config() {
        transfer::UploadConfig request = server_config(GetParam(), remote, local.path());
        request.accept_new_host_key = true;
        return request;
    }
};

std::string case_name(const ::testing::TestParamInfo<std::string>& info) {
    return info.param;
}

INSTANTIATE_TEST_SUITE_P(Servers, Cancel, ::testing::Values("ftp", "ftps", "sftp"), case_name);

// 16 MiB: many FTP chunks and several SFTP buffers, so the first counted
// bytes are far from the file's end.
constexpr std::size_t kLargeFile = std::size_t{16} << 20;

TEST_P(Cancel, InTheMiddleOfAFileEndsPromptlyAndRemovesThePartialFile) {
    write_file(local.path() / "site" / "big.bin", kLargeFile, 'b');
    StoppingSink sink;
    sink.when = [](std::string_view event, const json& payload) {
        return event == "upload-bytes" && payload["bytes_done"].get<std::uint64_t>() > 0;
    };
    KeptLines diagnostics;
    const auto result = transfer::upload_folder(config(), sink, transfer::SessionOptions{},
                                                diagnostics, {}, sink.source.get_token());
    const auto ended = Clock::now();

    ASSERT_TRUE(sink.requested_at.has_value()) << "no upload-bytes event came mid-file";
    EXPECT_LT(ended - *sink.requested_at, kStopLimit)
        << std::chrono::duration_cast<std::chrono::milliseconds>(ended - *sink.requested_at).count()
        << " ms from the stop request to the end of the job";
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, Failure::Kind::cancelled);
    EXPECT_EQ(result.error().text, "Upload annullato.");

    const auto events = sink.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().first, "upload-cancelled");
    EXPECT_EQ(events.back().second.dump(),
              json({{"done", 0}, {"total", 1}, {"remote_path", config().remote_path}}).dump());
    EXPECT_TRUE(sink.named("upload-progress").empty());
    EXPECT_TRUE(sink.named("upload-complete").empty());
    EXPECT_TRUE(files_below(remote.path()).empty())
        << "the half-sent file is still on the server; diagnostics:\n"
        << diagnostics.text();
    EXPECT_EQ(diagnostics.text(), "");
}

// A 200 MiB file (sparse, so making it costs nothing) stopped once 5 MiB of it
// are on the server. The time from the request to the end of the job is
// printed and recorded; the bound here is loose because a busy machine must
// not fail the test (see kStopLimit).
TEST_P(Cancel, InTheMiddleOfA200MiBFileEndsPromptlyAndLeavesNothing) {
    constexpr std::uint64_t kHuge = std::uint64_t{200} << 20;
    const fs::path file = local.path() / "site" / "huge.bin";
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).close();
    fs::resize_file(file, kHuge);

    StoppingSink sink;
    sink.when = [](std::string_view event, const json& payload) {
        return event == "upload-bytes" && payload["bytes_done"].get<std::uint64_t>() >= kHuge / 40;
    };
    KeptLines diagnostics;
    const auto result = transfer::upload_folder(config(), sink, transfer::SessionOptions{},
                                                diagnostics, {}, sink.source.get_token());
    const auto ended = Clock::now();

    ASSERT_TRUE(sink.requested_at.has_value())
        << "no upload-bytes event reached 5 MiB; diagnostics:\n"
        << diagnostics.text();
    const auto latency =
        std::chrono::duration_cast<std::chrono::milliseconds>(ended - *sink.requested_at);
    RecordProperty("cancel_latency_ms", std::to_string(latency.count()));
    std::cout << GetParam() << ": " << latency.count()
              << " ms from the stop request to the end of the job\n";
    EXPECT_LT(latency, kStopLimit) << latency.count() << " ms";
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, Failure::Kind::cancelled);
    const auto cancelled = sink.named("upload-cancelled");
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_EQ(cancelled[0]["done"], 0);
    const auto bytes = sink.named("upload-bytes");
    EXPECT_LT(bytes.back()["bytes_done"].get<std::uint64_t>(), kHuge)
        << "the whole file went before the stop took effect";
    EXPECT_TRUE(files_below(remote.path()).empty())
        << "the half-sent file is still on the server; diagnostics:\n"
        << diagnostics.text();
}

TEST_P(Cancel, BetweenFilesNoFurtherFileStarts) {
    constexpr int kFiles = 8;
    constexpr int kStopAfter = 3;
    for (int i = 0; i < kFiles; ++i) {
        write_file(local.path() / fmt::format("f{}.txt", i), 100 + i, 'x');
    }
    StoppingSink sink;
    sink.when = [](std::string_view event, const json& payload) {
        return event == "upload-progress" && payload["current"] == kStopAfter;
    };
    std::mutex commands_mutex;
    std::vector<std::string> commands;
    transfer::SessionOptions options;
    options.ftp.on_command = [&](std::string_view line) {
        std::lock_guard lock(commands_mutex);
        commands.emplace_back(line);
    };
    KeptLines diagnostics;
    const auto result =
        transfer::upload_folder(config(), sink, options, diagnostics, {}, sink.source.get_token());

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, Failure::Kind::cancelled);
    EXPECT_EQ(sink.named("upload-progress").size(), static_cast<std::size_t>(kStopAfter));
    const auto cancelled = sink.named("upload-cancelled");
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_EQ(cancelled[0]["done"], kStopAfter);
    EXPECT_EQ(cancelled[0]["total"], kFiles);
    EXPECT_EQ(files_below(remote.path()).size(), static_cast<std::size_t>(kStopAfter));
    if (GetParam() != "sftp") {
        std::lock_guard lock(commands_mutex);
        const auto stores = std::count_if(commands.begin(), commands.end(), [](const auto& line) {
            return line.starts_with("STOR ");
        });
        EXPECT_EQ(stores, kStopAfter);
        EXPECT_EQ(commands.back(), "QUIT");
    }
}

// bytes_done never goes back, never passes bytes_total, and the last progress
// event has it equal to the total; upload-bytes comes at most ten times a second.
TEST_P(Cancel, ByteCountsGrowToTheTotal) {
    const std::vector<std::size_t> sizes{0, 1, 300'000, 5 << 20, 4096};
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        write_file(local.path() / fmt::format("d{}/f{}.bin", i % 2, i), sizes[i], 'a');
        total += sizes[i];
    }
    StoppingSink sink;
    KeptLines diagnostics;
    const auto started = Clock::now();
    ASSERT_TRUE(transfer::upload_folder(config(), sink, transfer::SessionOptions{}, diagnostics)
                    .has_value())
        << diagnostics.text();
    const auto elapsed = Clock::now() - started;

    std::uint64_t last = 0;
    std::size_t bytes_events = 0;
    json last_progress;
    for (const auto& [event, payload] : sink.events()) {
        if (event != "upload-progress" && event != "upload-bytes") {
            continue;
        }
        bytes_events += event == "upload-bytes" ? 1 : 0;
        const auto done = payload["bytes_done"].get<std::uint64_t>();
        EXPECT_EQ(payload["bytes_total"].get<std::uint64_t>(), total) << payload.dump();
        EXPECT_GE(done, last) << payload.dump();
        EXPECT_LE(done, total) << payload.dump();
        last = done;
        if (event == "upload-progress") {
            last_progress = payload;
        }
    }
    EXPECT_EQ(last_progress["bytes_done"].get<std::uint64_t>(), total);
    // The four specified keys first, in their order.
    std::vector<std::string> keys;
    for (const auto& item : last_progress.items()) {
        keys.push_back(item.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"current", "total", "filename", "status",
                                              "bytes_done", "bytes_total"}));
    const auto seconds = std::chrono::duration<double>(elapsed).count();
    EXPECT_LE(static_cast<double>(bytes_events), 10.0 * seconds + 1.0)
        << bytes_events << " upload-bytes events in " << seconds << " s";
    EXPECT_GE(bytes_events, 1u);
}

// orvane-cli: SIGINT and SIGTERM stop the upload the way the page's cancel
// does, and the process ends with status 130.
class CliSignal : public ::testing::TestWithParam<int> {
  protected:
    static void SetUpTestSuite() { trust_test_ca(); }
    ScopedHome home;
    TempDir local;
    RemoteFolder remote{"cancel-cli"};
};

std::string signal_name(const ::testing::TestParamInfo<int>& info) {
    return info.param == SIGINT ? "SIGINT" : "SIGTERM";
}

INSTANTIATE_TEST_SUITE_P(Signals, CliSignal, ::testing::Values(SIGINT, SIGTERM), signal_name);

TEST_P(CliSignal, CancelsTheUploadAndExitsWith130) {
    // Enough files that the run is still going when the signal comes.
    constexpr int kFiles = 600;
    for (int i = 0; i < kFiles; ++i) {
        write_file(local.path() / fmt::format("p{}.txt", i), 10, 'c');
    }
    transfer::UploadConfig request = server_config("sftp", remote, local.path());
    request.accept_new_host_key = true;
    const std::string input = command_arguments(request).dump();

    int in_pipe[2];
    int out_pipe[2];
    ASSERT_EQ(::pipe2(in_pipe, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(in_pipe[0], 0);
        ::dup2(out_pipe[1], 1);
        const char* argv[] = {ORVANE_CLI_PATH, "invoke", "upload_folder", "-", nullptr};
        ::execv(ORVANE_CLI_PATH, const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ASSERT_EQ(::write(in_pipe[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(in_pipe[1]);

    // The signal goes once the first file is reported.
    std::string out;
    bool signalled = false;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        ASSERT_GT(left.count(), 0) << "orvane-cli did not end; output so far:\n" << out;
        pollfd entry{out_pipe[0], POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::read(out_pipe[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
        if (!signalled && out.find("\"upload-progress\"") != std::string::npos) {
            ASSERT_EQ(::kill(child, GetParam()), 0);
            signalled = true;
        }
    }
    ::close(out_pipe[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(signalled) << out;
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal instead of a clean end";
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_THAT(out, HasSubstr("{\"event\":\"upload-cancelled\",\"payload\":{\"done\":"));
    EXPECT_THAT(out, HasSubstr(fmt::format(",\"total\":{},", kFiles)));
    EXPECT_TRUE(out.ends_with("{\"error\":\"Upload annullato.\",\"kind\":\"cancelled\"}\n"))
        << out.substr(out.size() > 300 ? out.size() - 300 : 0);
    EXPECT_LT(files_below(remote.path()).size(), static_cast<std::size_t>(kFiles));
}

}  // namespace
}  // namespace orvane::testing
