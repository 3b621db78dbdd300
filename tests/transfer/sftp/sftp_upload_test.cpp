// upload_folder over SFTP against the real sshd: what lands on the server, the events
// and their order, and how the SFTP loop reports failures.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <chrono>
#include <filesystem>
#include <random>

#include "tests/support/sftp_test_support.hpp"
#include "transfer/jobs/upload_job.hpp"
#include "transfer/run/stderr_diagnostics.hpp"
#include "transfer/run/transfer_loop.hpp"
#include "transfer/sftp/sftp_session.hpp"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAreArray;

std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(generator() & 0xff);
    }
    return bytes;
}

std::string progress(std::uint32_t current, std::uint32_t total, const std::string& filename,
                     const std::string& status, std::uint64_t bytes_done,
                     std::uint64_t bytes_total) {
    return fmt::format(
        R"({{"current":{},"total":{},"filename":"{}","status":"{}","bytes_done":{},"bytes_total":{}}})",
        current, total, filename, status, bytes_done, bytes_total);
}

// The run's events without its byte events, which come and go with the
// machine's speed (the cancel tests check them).
std::vector<RecordedEvent> without_byte_events(std::vector<RecordedEvent> events) {
    std::erase_if(events, [](const RecordedEvent& event) { return event.name == "upload-bytes"; });
    return events;
}

class SftpUpload : public ::testing::Test {
  protected:
    ScopedHome home;
    TempDir local;
    RecordingSink sink;
};

// To each SFTP server of the tests.
class SftpUploadTo : public SftpUpload, public ::testing::WithParamInterface<SftpServer> {};

TEST_P(SftpUploadTo, TreeArrivesByteIdenticalWithEventsInOrder) {
    const std::map<std::string, std::string> files = {
        {"index.html", "<html>home</html>"},
        {".htaccess", "Deny from all\n"},
        {"css/site.css", "body { margin: 0 }"},
        {"empty.txt", ""},
        // Larger than the stream buffer, so it goes out over several top-ups.
        {"assets/deep/big.bin", random_bytes(9 * 1024 * 1024 + 123, 7)},
    };
    for (const auto& [name, contents] : files) {
        write_file(local.path() / name, contents);
    }
    fs::create_symlink("index.html", local.path() / "link.html");
    fs::create_directory_symlink("css", local.path() / "css-link");
    RemoteFolder remote("tree");
    auto config = sftp_config(GetParam(), remote, local.path().string());
    config.remote_path += "/site/";
    const std::string remote_path = config.remote_path;
    const std::uint16_t port = config.port;
    int connections_at_completion = -1;
    sink.on_emit = [&](std::string_view name) {
        if (name == "upload-complete") {
            connections_at_completion = open_connections_to(port);
        }
    };

    auto result = transfer::upload_folder(config, sink);

    ASSERT_TRUE(result) << result.error().text;
    for (const auto& [name, contents] : files) {
        EXPECT_EQ(read_file(remote.path() / "site" / name), contents) << name;
    }
    EXPECT_FALSE(fs::exists(remote.path() / "site" / "link.html"));
    EXPECT_FALSE(fs::exists(remote.path() / "site" / "css-link"));
    struct stat info {};
    ASSERT_EQ(::stat((remote.path() / "site" / "assets" / "deep").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    ASSERT_EQ(::stat((remote.path() / "site" / "index.html").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    const auto events = without_byte_events(sink.events());
    ASSERT_EQ(events.size(), files.size() + 1);
    std::vector<std::string> expected_names;
    std::vector<std::string> reported_names;
    std::uint64_t bytes_total = 0;
    for (const auto& entry : files) {
        bytes_total += entry.second.size();
    }
    std::uint64_t bytes_done = 0;
    for (std::uint32_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(events[i].name, "upload-progress");
        auto payload = nlohmann::json::parse(events[i].payload);
        EXPECT_EQ(payload["current"], i + 1);
        EXPECT_EQ(payload["total"], files.size());
        EXPECT_EQ(payload["status"], "success") << events[i].payload;
        reported_names.push_back(payload["filename"]);
        bytes_done +=
            files.count(reported_names.back()) != 0 ? files.at(reported_names.back()).size() : 0;
        EXPECT_EQ(events[i].payload, progress(i + 1, files.size(), reported_names.back(), "success",
                                              bytes_done, bytes_total));
    }
    for (const auto& entry : files) {
        expected_names.push_back(entry.first);
    }
    EXPECT_THAT(reported_names, UnorderedElementsAreArray(expected_names));
    EXPECT_EQ(events.back().name, "upload-complete");
    EXPECT_EQ(events.back().payload,
              fmt::format(R"({{"total_files":5,"remote_path":"{}"}})", remote_path));
    // SFTP announces completion first and only then ends the session.
    EXPECT_EQ(connections_at_completion, 1);
    EXPECT_EQ(open_connections_to(port), 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, SftpUploadTo, ::testing::ValuesIn(sftp_servers()),
                         [](const auto& info) { return info.param.name; });

TEST_F(SftpUpload, ExistingRemoteFileIsTruncatedAndOverwritten) {
    RemoteFolder remote("overwrite");
    remote.put("index.html", std::string(5000, 'o'));
    write_file(local.path() / "index.html", "new");

    auto result =
        transfer::upload_folder(sftp_config(remote.path().string(), local.path().string()), sink);

    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(read_file(remote.path() / "index.html"), "new");
    ASSERT_EQ(sink.events().size(), 2u);
    EXPECT_EQ(sink.events()[0].payload, progress(1, 1, "index.html", "success", 3, 3));
}

// A file the server refuses is an "error" event and the run goes on; the SFTP
// loop writes no "Upload error" line.
TEST_F(SftpUpload, RefusedFileIsReportedAndTheRunCompletes) {
    RemoteFolder remote("refused");
    remote.create("open");
    fs::create_directories(remote.path() / "locked");
    fs::permissions(remote.path() / "locked",
                    fs::perms(0555));  // root's, not writable for the user
    write_file(local.path() / "locked" / "a.txt", "aaa");
    write_file(local.path() / "open" / "b.txt", "bbb");

    ::testing::internal::CaptureStderr();
    auto result =
        transfer::upload_folder(sftp_config(remote.path().string(), local.path().string()), sink);
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(result) << result.error().text;
    EXPECT_THAT(diagnostics, Not(HasSubstr("Upload error")));
    EXPECT_EQ(read_file(remote.path() / "open" / "b.txt"), "bbb");
    EXPECT_FALSE(fs::exists(remote.path() / "locked" / "a.txt"));
    const auto events = sink.events();
    ASSERT_EQ(events.size(), 3u);
    for (std::size_t i = 0; i < 2; ++i) {
        auto payload = nlohmann::json::parse(events[i].payload);
        const bool refused = payload["filename"] == "locked/a.txt";
        EXPECT_EQ(payload["status"], refused ? "error" : "success") << events[i].payload;
        // The server's SFTP status says why: the folder may not be written.
        EXPECT_EQ(payload.value("kind", ""), refused ? "permission_denied" : "")
            << events[i].payload;
    }
    EXPECT_EQ(events[2].payload,
              fmt::format(R"({{"total_files":2,"remote_path":"{}"}})", remote.path().string()));
}

TEST_F(SftpUpload, EmptyFolderCompletesWithNoFiles) {
    RemoteFolder remote("empty");
    fs::create_directory(local.path() / "only-a-folder");

    auto result =
        transfer::upload_folder(sftp_config(remote.path().string(), local.path().string()), sink);

    ASSERT_TRUE(result) << result.error().text;
    const auto events = sink.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "upload-complete");
    EXPECT_EQ(events[0].payload,
              fmt::format(R"({{"total_files":0,"remote_path":"{}"}})", remote.path().string()));
}

// The server stops answering after the first file (its sshd processes are
// stopped): the request that times out cuts the connection, so the remaining
// files fail at once instead of each waiting out the limit, and the run
// still completes. The session opens with the normal limits; the short one
// applies to the upload's requests.
TEST_F(SftpUpload, ServerThatStopsAnsweringFailsTheRestWithoutWaitingForEach) {
    using namespace std::chrono_literals;
    for (const char* name : {"a/1.txt", "a/2.txt", "a/3.txt", "a/4.txt"}) {
        write_file(local.path() / name, name);
    }
    RemoteFolder remote("stall");
    const std::uint16_t port = TestServers::get().port("ORVANE_TEST_SFTP_PORT");
    const auto config = sftp_config(remote.path().string(), local.path().string());
    const auto limit = 1500ms;
    transfer::SftpOptions options;
    options.after_open_wait_limit = limit;
    auto session = transfer::open_sftp_session(transfer::login_of(config), options);
    ASSERT_TRUE(session) << session.error().text;

    StoppedProcesses stopped;
    std::chrono::steady_clock::time_point stopped_at;
    sink.on_emit = [&](std::string_view name) {
        if (name == "upload-progress" && stopped.empty()) {
            stopped.stop(server_processes_of_connection(port));
            stopped_at = std::chrono::steady_clock::now();
        }
    };
    transfer::StderrDiagnostics diagnostics;
    auto result = transfer::run_transfer_loop(*session, config, sink, diagnostics);
    const auto waited = std::chrono::steady_clock::now() - stopped_at;

    ASSERT_FALSE(stopped.empty()) << "the server's processes were not found";
    ASSERT_TRUE(result) << result.error().text;
    const auto events = sink.events();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(nlohmann::json::parse(events[0].payload)["status"], "success");
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(nlohmann::json::parse(events[i].payload)["status"], "error") << events[i].payload;
    }
    EXPECT_EQ(events[4].name, "upload-complete");
    // One wait for the limit; the folder, open, write and close requests of
    // three more files would each wait again (at least 9 limits) without the cut.
    EXPECT_GE(waited, limit);
    EXPECT_LT(waited, limit * 5);
}

}  // namespace
}  // namespace orvane::testing
