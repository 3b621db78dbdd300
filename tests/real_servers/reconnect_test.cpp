// A connection lost in the middle of an upload to the real servers: vsftpd
// stopped and started again between two files, the vsftpd process serving the
// session killed, sshd's session process killed. The session is opened again,
// the run goes on, and every file arrives once, whole, with one event each.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/diagnostic_sink.hpp"
#include "tests/child_process.hpp"
#include "tests/real_servers/real_servers.hpp"
#include "transfer/jobs/remote_check.hpp"
#include "transfer/jobs/upload_job.hpp"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// Short waits between attempts (production: 1, 2 and 4 s).
const transfer::ReconnectPolicy kQuickPolicy{{50ms, 200ms, 800ms}};
// The server is interrupted when this many files have been reported.
constexpr int kInterruptAfter = 5;

enum class Interruption { restart_server, kill_session };

struct Case {
    std::string protocol;
    Interruption how;
};

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    return info.param.protocol + (info.param.how == Interruption::restart_server
                                      ? "_server_restarted"
                                      : "_session_killed");
}

// Waits until every process of `pids` has gone; false after `limit`.
bool wait_gone(const std::vector<int>& pids, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        bool any = std::any_of(pids.begin(), pids.end(), [](int pid) {
            return std::filesystem::exists("/proc/" + std::to_string(pid));
        });
        if (!any) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
}

class Reconnect : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override { trust_test_ca(); }

    ScopedHome home;
    TempDir local;
    RecordingSink sink;
    std::map<std::string, std::string> files;  // relative path -> contents

    void write_tree() {
        for (int folder = 1; folder <= 3; ++folder) {
            for (int file = 1; file <= 4; ++file) {
                std::string name =
                    "d" + std::to_string(folder) + "/f" + std::to_string(file) + ".txt";
                std::string contents(100 * folder + file, static_cast<char>('a' + file));
                write_file(local.path() / name, contents);
                files[name] = contents;
            }
        }
    }

    transfer::UploadConfig config_for(const RemoteFolder& remote) const {
        transfer::UploadConfig config = server_config(GetParam().protocol, remote, local.path());
        if (GetParam().how == Interruption::restart_server) {
            config.port = TestServers::get().port(GetParam().protocol == "ftps"
                                                      ? "ORVANE_TEST_RESTART_FTPS_PORT"
                                                      : "ORVANE_TEST_RESTART_FTP_PORT");
        }
        return config;
    }

    // Stops vsftpd (its listener and its session processes, by their PIDs)
    // and starts it again on the same port.
    static void restart_server(const std::string& protocol) {
        const char* servers_env = std::getenv("ORVANE_TEST_SERVERS");
        ASSERT_NE(servers_env, nullptr);
        const std::string state = std::filesystem::path(servers_env).parent_path().string();
        auto run = testing_support::run_program(
            TestServers::get().value("ORVANE_TEST_VSFTPD_SCRIPT"),
            {"restart", state, protocol == "ftps" ? "restart-ftps" : "restart-ftp"});
        ASSERT_EQ(run.exit_status, 0) << run.err;
    }

    // Restarts the server or kills our session, as the case says.
    void interrupt(const transfer::UploadConfig& config) const {
        if (GetParam().how == Interruption::restart_server) {
            restart_server(GetParam().protocol);
        } else {
            kill_session(config.port);
        }
    }

    // Kills the server processes holding the other end of our control
    // connection (SSH connection) to `port`, and waits until they are gone.
    static void kill_session(std::uint16_t port) {
        const std::vector<int> pids = server_processes_of_connection(port);
        ASSERT_FALSE(pids.empty()) << "no server process holds our connection to " << port;
        for (int pid : pids) {
            ::kill(pid, SIGKILL);
        }
        ASSERT_TRUE(wait_gone(pids, 10s)) << "the session processes did not end";
    }
};

TEST_P(Reconnect, RunGoesOnAfterTheConnectionIsLost) {
    write_tree();
    RemoteFolder remote("reconnect-" + case_name({GetParam(), 0}));
    const transfer::UploadConfig config = config_for(remote);
    int reported = 0;
    bool interrupted = false;
    sink.on_emit = [&](std::string_view name) {
        if (name != "upload-progress" || ++reported != kInterruptAfter) {
            return;
        }
        interrupt(config);
        interrupted = true;
    };

    // Kept in memory, not captured from standard error: the restarted
    // vsftpd would inherit the saved standard error and hold the test's
    // output open.
    KeptLines diagnostics;
    auto result = transfer::upload_folder(config, sink, transfer::SessionOptions{}, diagnostics,
                                          kQuickPolicy);
    const std::string errors = diagnostics.text();

    ASSERT_TRUE(result) << result.error().text;
    ASSERT_TRUE(interrupted);
    EXPECT_EQ(files_below(remote.path()), files);

    const auto events = sink.events();
    ASSERT_EQ(events.size(), files.size() + 1);
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(events[i].payload);
        auto payload = nlohmann::json::parse(events[i].payload);
        EXPECT_EQ(events[i].name, "upload-progress");
        EXPECT_EQ(payload["current"], i + 1);
        EXPECT_EQ(payload["total"], files.size());
        EXPECT_EQ(payload["status"], "success");
        shown.push_back(payload["filename"]);
    }
    std::vector<std::string> expected_names;
    for (const auto& [name, contents] : files) {
        expected_names.push_back(name);
    }
    EXPECT_THAT(shown, ::testing::UnorderedElementsAreArray(expected_names));
    EXPECT_EQ(events.back().name, "upload-complete");

    // One line says the connection came back; no file failed.
    EXPECT_THAT(errors, HasSubstr("re-established on attempt 1 of 3\n"));
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_THAT(errors, Not(HasSubstr("Upload error")));
}

// The question "is the folder there?" asked when the connection drops under
// it: asked once more on a new connection, and answered.
TEST_P(Reconnect, RemoteCheckAsksAgainOnANewConnection) {
    RemoteFolder remote("recheck-" + case_name({GetParam(), 0}));
    remote.create("site");
    transfer::UploadConfig config = config_for(remote);
    config.remote_path += "/site";
    int sessions = 0;
    auto interrupt_first = [&] {
        if (++sessions == 1) {
            interrupt(config);
        }
    };

    auto answer = transfer::check_remote_dir(config, transfer::SessionOptions{}, interrupt_first,
                                             kQuickPolicy);

    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_TRUE(*answer);
    EXPECT_EQ(sessions, 2);
}

INSTANTIATE_TEST_SUITE_P(Servers, Reconnect,
                         ::testing::Values(Case{"ftp", Interruption::restart_server},
                                           Case{"ftps", Interruption::restart_server},
                                           Case{"ftp", Interruption::kill_session},
                                           Case{"ftps", Interruption::kill_session},
                                           Case{"sftp", Interruption::kill_session}),
                         case_name);

}  // namespace
}  // namespace orvane::testing
