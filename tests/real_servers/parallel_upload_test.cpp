// Uploads shared out over several connections, against the real servers: the
// same tree arrives byte for byte with 1, 3 and 8 connections over FTP, FTPS
// and SFTP (SFTP also to dropbear and ProFTPD's mod_sftp); each file is reported once, `current`
// running 1..total, the run's bytes only growing to the total; a server that allows two connections
// per address still gets everything; a session killed in the middle of the run loses no file and
// reports none twice; a stop request ends every connection and leaves no partly sent file; an
// update run decides per file and keeps the manifest whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "common/stop.hpp"
#include "tests/real_servers/real_servers.hpp"
#include "tests/support/scoped_config_home.hpp"
#include "transfer/jobs/upload_job.hpp"
#include "transfer/update/manifest.hpp"
#include "transfer/update/update_plan.hpp"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

// Short waits between attempts to open a lost connection again (production:
// 1, 2 and 4 s).
const transfer::ReconnectPolicy kQuickReconnect{{std::chrono::milliseconds(50),
                                                 std::chrono::milliseconds(200),
                                                 std::chrono::milliseconds(800)}};

// A small tree: files of several sizes (one empty, one of 300 KiB that is
// read in several chunks) in nested folders, some folders shared by many files.
std::map<std::string, std::string> write_tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    auto add = [&](const std::string& name, std::string contents) {
        write_file(root / name, contents);
        files[name] = std::move(contents);
    };
    add("index.html", "<html></html>\n");
    add("empty.txt", "");
    add("assets/big.bin", std::string(300 * 1024, 'b'));
    for (int folder = 1; folder <= 3; ++folder) {
        for (int file = 1; file <= 5; ++file) {
            add("d" + std::to_string(folder) + "/sub/f" + std::to_string(file) + ".txt",
                std::string(700 * file + folder, static_cast<char>('a' + file)));
        }
    }
    return files;
}

std::uint64_t total_size(const std::map<std::string, std::string>& files) {
    std::uint64_t total = 0;
    for (const auto& [name, contents] : files) {
        total += contents.size();
    }
    return total;
}

// The run's events as the page sees them: one "upload-progress" per file
// with `current` exactly 1..total in the order received and the status
// `statuses` names (by file), every file named once; then one
// "upload-complete". Between them "upload-bytes" events whose bytes_done,
// with those of the progress events, never go back and end at the total.
void expect_each_file_reported_once(const std::vector<RecordedEvent>& events,
                                    const std::map<std::string, std::string>& files,
                                    const std::string& remote_path,
                                    const std::map<std::string, std::string>& statuses = {}) {
    const std::uint64_t bytes_total = total_size(files);
    std::uint64_t bytes_done = 0;
    std::vector<nlohmann::json> progress;
    ASSERT_FALSE(events.empty());
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        SCOPED_TRACE(events[i].payload);
        const auto payload = nlohmann::json::parse(events[i].payload);
        ASSERT_THAT(events[i].name, ::testing::AnyOf("upload-progress", "upload-bytes"));
        EXPECT_EQ(payload["bytes_total"], bytes_total);
        EXPECT_GE(payload["bytes_done"].get<std::uint64_t>(), bytes_done) << "bytes went back";
        bytes_done = payload["bytes_done"].get<std::uint64_t>();
        if (events[i].name == "upload-progress") {
            progress.push_back(payload);
        }
    }
    EXPECT_EQ(bytes_done, bytes_total);
    ASSERT_EQ(progress.size(), files.size());
    std::multiset<std::string> shown;
    for (std::size_t i = 0; i < progress.size(); ++i) {
        SCOPED_TRACE(progress[i].dump());
        EXPECT_EQ(progress[i]["current"], i + 1);
        EXPECT_EQ(progress[i]["total"], files.size());
        const std::string name = progress[i]["filename"];
        const auto status = statuses.find(name);
        EXPECT_EQ(progress[i]["status"], status == statuses.end() ? "success" : status->second);
        shown.insert(name);
    }
    std::multiset<std::string> expected;
    for (const auto& [name, contents] : files) {
        expected.insert(name);
    }
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(events.back().name, "upload-complete");
    EXPECT_EQ(nlohmann::json::parse(events.back().payload),
              (nlohmann::json{{"total_files", files.size()}, {"remote_path", remote_path}}));
}

struct Case {
    std::string protocol;  // as server_config names it
    unsigned connections;
    friend void PrintTo(const Case& c, std::ostream* os) {
        *os << c.protocol << " with " << c.connections;
    }
    transfer::UploadConfig config(const RemoteFolder& remote,
                                  const std::filesystem::path& local) const {
        transfer::UploadConfig made = server_config(protocol, remote, local);
        made.connections = connections;
        return made;
    }
};

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    std::string name = info.param.protocol + "_" + std::to_string(info.param.connections);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

// A run's surroundings: the test CA trusted, a HOME (and its manifests) of
// its own, the local tree, what the run emits and prints.
template <class Param>
class UploadRun : public ::testing::TestWithParam<Param> {
  protected:
    void SetUp() override { trust_test_ca(); }

    ScopedHome home;
    ScopedConfigHome config_home{home.path()};
    TempDir local;
    RecordingSink sink;
    KeptLines diagnostics;
};

using ParallelUpload = UploadRun<Case>;

TEST_P(ParallelUpload, SameTreeArrivesWhateverTheNumberOfConnections) {
    const auto files = write_tree(local.path());
    RemoteFolder remote("parallel-" + case_name({GetParam(), 0}));
    const transfer::UploadConfig config = GetParam().config(remote, local.path());

    auto result = transfer::upload_folder(config, sink, transfer::SessionOptions{}, diagnostics);

    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(files_below(remote.path()), files);
    expect_each_file_reported_once(sink.events(), files, config.remote_path);
    EXPECT_EQ(diagnostics.text(), "");
}

INSTANTIATE_TEST_SUITE_P(Servers, ParallelUpload,
                         ::testing::Values(Case{"ftp", 1}, Case{"ftp", 3}, Case{"ftp", 8},
                                           Case{"ftps", 1}, Case{"ftps", 3}, Case{"ftps", 8},
                                           Case{"sftp", 1}, Case{"sftp", 3}, Case{"sftp", 8},
                                           Case{"sftp-dropbear", 3}, Case{"sftp-proftpd", 8},
                                           Case{"sftp-proftpd", 3}),
                         case_name);

// vsftpd with max_per_ip=2 greets the third connection with 421: the run goes
// on with two, says so once, and succeeds.
using ParallelUploadLimits = UploadRun<int>;

TEST_F(ParallelUploadLimits, ServerAllowingTwoConnectionsGetsEveryFile) {
    const auto files = write_tree(local.path());
    RemoteFolder remote("parallel-limited");
    transfer::UploadConfig config = server_config("ftp", remote, local.path());
    config.port = TestServers::get().port("ORVANE_TEST_LIMITED_FTP_PORT");
    config.connections = transfer::kDefaultConnections;

    auto result = transfer::upload_folder(config, sink, transfer::SessionOptions{}, diagnostics);

    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(files_below(remote.path()), files);
    expect_each_file_reported_once(sink.events(), files, config.remote_path);
    const std::string lines = diagnostics.text();
    // The two further connections open at once: either may be the one refused.
    EXPECT_THAT(lines, ContainsRegex("^Connection [23] of 3 not opened; going on without it: "));
    EXPECT_THAT(lines, HasSubstr("[421]"));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
}

// The server processes of every connection open when the fifth file has been
// reported are killed: whatever each connection was doing (sending a file,
// between files, still logging in), every file arrives, each reported once,
// all "success".
using ParallelSessionKilled = UploadRun<Case>;

TEST_P(ParallelSessionKilled, NoFileLostNoneReportedTwice) {
    const auto files = write_tree(local.path());
    RemoteFolder remote("parallel-killed-" + case_name({GetParam(), 0}));
    const transfer::UploadConfig config = GetParam().config(remote, local.path());
    int reported = 0;
    bool killed = false;
    sink.on_emit = [&](std::string_view name) {
        if (name != "upload-progress" || ++reported != 5) {
            return;
        }
        const std::vector<int> pids = server_processes_of_every_connection(config.port);
        ASSERT_FALSE(pids.empty()) << "no server process holds a connection to " << config.port;
        // Stopped first, so none of them writes a last word ("500 OOPS: ...")
        // when its partner dies: the connections simply drop.
        for (int pid : pids) {
            ::kill(pid, SIGSTOP);
        }
        for (int pid : pids) {
            ::kill(pid, SIGKILL);
        }
        killed = true;
    };

    auto result = transfer::upload_folder(config, sink, transfer::SessionOptions{}, diagnostics,
                                          kQuickReconnect);

    ASSERT_TRUE(result) << result.error().text;
    ASSERT_TRUE(killed);
    EXPECT_EQ(files_below(remote.path()), files);
    expect_each_file_reported_once(sink.events(), files, config.remote_path);
    const std::string lines = diagnostics.text();
    EXPECT_THAT(lines, HasSubstr("re-established on attempt 1 of 3\n"));
    EXPECT_THAT(lines, Not(HasSubstr("Upload error")));
}

INSTANTIATE_TEST_SUITE_P(Servers, ParallelSessionKilled,
                         ::testing::Values(Case{"ftp", 3}, Case{"sftp", 3},
                                           Case{"sftp-dropbear", 3}),
                         case_name);

// A stop request while three connections send large files: the job ends
// within a second with "Upload annullato.", one "upload-cancelled" counts the
// files reported before it, and the server holds only those, whole.
using ParallelCancel = UploadRun<Case>;

TEST_P(ParallelCancel, EveryConnectionStopsAndNoPartlySentFileIsLeft) {
    std::map<std::string, std::string> files;
    for (int i = 1; i <= 4; ++i) {
        const std::string name = "big" + std::to_string(i) + ".bin";
        files[name] = std::string(std::size_t{12} << 20, static_cast<char>('0' + i));
        write_file(local.path() / name, files[name]);
    }
    for (int i = 1; i <= 6; ++i) {
        const std::string name = "small/s" + std::to_string(i) + ".txt";
        files[name] = std::string(100 * i, 's');
        write_file(local.path() / name, files[name]);
    }
    RemoteFolder remote("parallel-cancel-" + case_name({GetParam(), 0}));
    const transfer::UploadConfig config = GetParam().config(remote, local.path());
    orvane::StopSource source;
    std::optional<Clock::time_point> requested_at;
    sink.on_emit = [&](std::string_view name) {
        if (name == "upload-bytes" && !requested_at) {
            requested_at = Clock::now();
            source.request_stop();
        }
    };

    auto result = transfer::upload_folder(config, sink, transfer::SessionOptions{}, diagnostics,
                                          kQuickReconnect, source.get_token());
    const auto ended = Clock::now();

    ASSERT_TRUE(requested_at.has_value())
        << "no upload-bytes event came mid-file: " << (result ? "" : result.error().text);
    // SFTP: what each connection already handed to libssh2 (up to 4 MiB,
    // perhaps a packet cut short) goes out before its file is closed and
    // removed, so a loaded machine needs more than the second of one connection.
    const auto limit =
        GetParam().protocol == "sftp" ? std::chrono::seconds(3) : std::chrono::seconds(1);
    EXPECT_LT(ended - *requested_at, limit);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, Failure::Kind::cancelled);
    EXPECT_EQ(result.error().text, "Upload annullato.");

    std::set<std::string> reported;
    int cancelled = 0;
    nlohmann::json last;
    for (const RecordedEvent& event : sink.events()) {
        ASSERT_NE(event.name, "upload-complete");
        if (event.name == "upload-progress") {
            reported.insert(nlohmann::json::parse(event.payload)["filename"].get<std::string>());
        } else if (event.name == "upload-cancelled") {
            ++cancelled;
        }
        last = nlohmann::json::parse(event.payload);
    }
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(sink.events().back().name, "upload-cancelled");
    EXPECT_EQ(last, (nlohmann::json{{"done", reported.size()},
                                    {"total", files.size()},
                                    {"remote_path", config.remote_path}}));
    EXPECT_LT(reported.size(), files.size());
    for (const auto& [name, contents] : files_below(remote.path())) {
        EXPECT_TRUE(reported.contains(name)) << name << " is on the server but was not reported";
        EXPECT_EQ(contents.size(), files.at(name).size()) << name << " is partly sent";
    }
    EXPECT_EQ(diagnostics.text(), "");
}

INSTANTIATE_TEST_SUITE_P(Servers, ParallelCancel,
                         ::testing::Values(Case{"ftp", 3}, Case{"ftps", 3}, Case{"sftp", 3}),
                         case_name);

// An update run over three connections: what changed is sent, the rest is
// "unchanged", and the manifest then holds every file with its SHA-256
// (its journal written by one writer whatever connection verified a file).
using ParallelUpdate = UploadRun<std::string>;

TEST_P(ParallelUpdate, DecidesPerFileAndKeepsTheManifestWhole) {
    auto files = write_tree(local.path());
    RemoteFolder remote("parallel-update-" + GetParam());
    transfer::UploadConfig config = server_config(GetParam(), remote, local.path());
    config.connections = 3;
    config.update = transfer::UploadConfig::Update::changed;
    {
        RecordingSink first;
        auto result =
            transfer::upload_folder(config, first, transfer::SessionOptions{}, diagnostics);
        ASSERT_TRUE(result) << result.error().text;
    }
    files["index.html"] = "<html>new</html>\n";
    write_file(local.path() / "index.html", files["index.html"]);
    files["d2/sub/f3.txt"] = std::string(50, 'z');
    write_file(local.path() / "d2/sub/f3.txt", files["d2/sub/f3.txt"]);
    std::map<std::string, std::string> statuses;
    for (const auto& [name, contents] : files) {
        statuses[name] = "unchanged";
    }
    statuses["index.html"] = "success";
    statuses["d2/sub/f3.txt"] = "success";

    auto result = transfer::upload_folder(config, sink, transfer::SessionOptions{}, diagnostics);

    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(files_below(remote.path()), files);
    expect_each_file_reported_once(sink.events(), files, config.remote_path, statuses);
    EXPECT_EQ(diagnostics.text(), "");
    auto folder = transfer::manifest_folder();
    ASSERT_TRUE(folder.has_value());
    auto manifest = transfer::UploadManifest::open(
        *folder, transfer::destination_key(transfer::destination_of(config)));
    ASSERT_TRUE(manifest) << manifest.error();
    for (const auto& [name, contents] : files) {
        std::vector<std::string> relative;
        for (const auto& piece : fs::path(name)) {
            relative.push_back(piece.string());
        }
        const transfer::ManifestRecord* record = (*manifest)->find(name);
        ASSERT_NE(record, nullptr) << name << " is not in the manifest";
        EXPECT_EQ(record->size, contents.size()) << name;
        EXPECT_EQ(record->sha256, transfer::local_file_sha256(local.path(), relative)) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, ParallelUpdate, ::testing::Values("ftp", "sftp"));

}  // namespace
}  // namespace orvane::testing
