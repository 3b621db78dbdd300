// A server whose disk fills up, for real: an sshd and a vsftpd that each see a
// 256 KiB tmpfs where the site goes (scripts/servers/sshd.sh, vsftpd.sh). The
// file that does not fit fails with the server's own text, the files that fit
// keep their place, and the run comes to its end.
//
// OpenSSH answers the write that finds no room with its generic "failure"
// status; the free space it reports tells that case apart, so the file fails
// as "disk full". vsftpd (like ProFTPD and Pure-FTPd) answers "451", a local
// error of any kind, not the "552" or "452" that mean no room: the server's
// sentence is shown and no kind is claimed.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/real_servers/real_servers.hpp"
#include "transfer/jobs/upload_job.hpp"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;

struct Case {
    std::string protocol;
    std::string port_key;   // the server with the small disk
    std::string dir_key;    // the small disk as the server's user names it
    std::string seen_key;   // the small disk as this side reaches it
    std::string full_kind;  // the kind of the file that does not fit
    std::string full_text;  // in the message of the file that does not fit
    std::size_t too_big;    // bytes of the file that does not fit
};

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    return info.param.protocol;
}

class DiskFull : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fs::is_directory(seen_))
            << seen_ << " (the full disk's " << GetParam().protocol << " server is not running)";
        // A run before this one may have left files on the small disk.
        for (const auto& entry : fs::directory_iterator(seen_)) {
            fs::remove_all(entry.path());
        }
    }

    // Uploads `files` (name and contents) into "site" on the small disk;
    // returns each file's "upload-progress" payload by name.
    std::map<std::string, nlohmann::json> upload(const std::map<std::string, std::string>& files) {
        TempDir local;
        RecordingSink sink;
        for (const auto& [name, contents] : files) {
            write_file(local.path() / name, contents);
        }
        auto config =
            sftp_config(servers_.value(GetParam().dir_key) + "/site", local.path().string());
        config.protocol = transfer::parse_protocol(GetParam().protocol);
        config.port = servers_.port(GetParam().port_key);
        auto result = transfer::upload_folder(config, sink);
        EXPECT_TRUE(result) << result.error().text;
        std::map<std::string, nlohmann::json> progress;
        bool completed = false;
        for (const auto& event : sink.events()) {
            if (event.name == "upload-progress") {
                auto payload = nlohmann::json::parse(event.payload);
                progress[payload["filename"]] = payload;
            }
            completed = completed || event.name == "upload-complete";
        }
        EXPECT_TRUE(completed) << "no upload-complete";
        return progress;
    }

    const TestServers& servers_ = TestServers::get();
    const fs::path seen_ = servers_.value(GetParam().seen_key);
    ScopedHome home_;
};

TEST_P(DiskFull, AFileThatDoesNotFitFailsWithTheServersReasonAndWhatFitKeepsItsPlace) {
    auto fitting = upload({{"index.html", "<html>"}, {"style.css", "body{}"}});
    ASSERT_EQ(fitting.size(), 2u);
    for (const auto& [name, payload] : fitting) {
        EXPECT_EQ(payload["status"], "success") << payload.dump();
    }

    auto too_big = upload({{"video.bin", std::string(GetParam().too_big, 'x')}});
    ASSERT_EQ(too_big.size(), 1u);
    const nlohmann::json& big = too_big["video.bin"];
    EXPECT_EQ(big["status"], "error") << big.dump();
    EXPECT_EQ(big.value("kind", ""), GetParam().full_kind) << big.dump();
    EXPECT_NE(big.value("message", "").find(GetParam().full_text), std::string::npos) << big.dump();

    EXPECT_EQ(read_file(seen_ / "site" / "index.html"), "<html>");
    EXPECT_EQ(read_file(seen_ / "site" / "style.css"), "body{}");
}

// A write refused for another reason on a disk with room is not called full.
TEST_P(DiskFull, ARefusalOnADiskWithRoomIsNotCalledFull) {
    auto fitting = upload({{"index.html", "<html>"}});
    ASSERT_EQ(fitting["index.html"]["status"], "success");
    fs::permissions(seen_ / "site" / "index.html", fs::perms::owner_read | fs::perms::group_read);
    auto refused = upload({{"index.html", "<html><body>"}});
    const nlohmann::json& file = refused["index.html"];
    EXPECT_EQ(file["status"], "error") << file.dump();
    EXPECT_NE(file.value("kind", ""), "disk_full") << file.dump();
    EXPECT_EQ(read_file(seen_ / "site" / "index.html"), "<html>");
}

INSTANTIATE_TEST_SUITE_P(
    Servers, DiskFull,
    ::testing::Values(Case{"sftp", "ORVANE_TEST_SFTP_FULL_PORT", "ORVANE_TEST_SFTP_FULL_DIR",
                           "ORVANE_TEST_SFTP_FULL_SEEN", "disk_full", "[Session(-31)]",
                           1024 * 1024},
                      // The whole answer: a broken data connection is no reason.
                      // More than the socket buffers on the way hold, so the
                      // server gives up while the file is still being sent.
                      Case{"ftp", "ORVANE_TEST_FTP_FULL_PORT", "ORVANE_TEST_FTP_FULL_DIR",
                           "ORVANE_TEST_FTP_FULL_SEEN", "",
                           "Invalid response: [451] 451 Failure writing to local file.",
                           16 * 1024 * 1024}),
    case_name);

}  // namespace
}  // namespace orvane::testing
