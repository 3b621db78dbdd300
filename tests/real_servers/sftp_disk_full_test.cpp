// A server whose disk fills up, for real: an sshd that sees a 256 KiB tmpfs
// where the site goes (scripts/servers/sshd.sh). OpenSSH answers the write
// that finds no room with its generic "failure" status; the file still fails
// as "disk full", with the server's own text beside it, and the run comes to
// its end.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "real_servers/real_servers.hpp"
#include "transfer/upload_job.hpp"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;

class SftpDiskFull : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fs::is_directory(seen_)) << seen_ << " (the full disk's sshd is not running)";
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
        auto config = sftp_config(servers_.value("ORVANE_TEST_SFTP_FULL_DIR") + "/site",
                                  local.path().string());
        config.port = servers_.port("ORVANE_TEST_SFTP_FULL_PORT");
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
    const fs::path seen_ = servers_.value("ORVANE_TEST_SFTP_FULL_SEEN");
    ScopedHome home_;
};

TEST_F(SftpDiskFull, AFileThatDoesNotFitFailsAsDiskFullAndWhatFitKeepsItsPlace) {
    auto fitting = upload({{"index.html", "<html>"}, {"style.css", "body{}"}});
    ASSERT_EQ(fitting.size(), 2u);
    for (const auto& [name, payload] : fitting) {
        EXPECT_EQ(payload["status"], "success") << payload.dump();
    }

    auto too_big = upload({{"video.bin", std::string(1024 * 1024, 'x')}});
    ASSERT_EQ(too_big.size(), 1u);
    const nlohmann::json& big = too_big["video.bin"];
    EXPECT_EQ(big["status"], "error") << big.dump();
    EXPECT_EQ(big.value("kind", ""), "disk_full") << big.dump();
    EXPECT_NE(big.value("message", "").find("[Session(-31)]"), std::string::npos) << big.dump();

    EXPECT_EQ(read_file(seen_ / "site" / "index.html"), "<html>");
    EXPECT_EQ(read_file(seen_ / "site" / "style.css"), "body{}");
}

// A write refused for another reason on a disk with room is not called full.
TEST_F(SftpDiskFull, ARefusalOnADiskWithRoomIsNotCalledFull) {
    auto fitting = upload({{"index.html", "<html>"}});
    ASSERT_EQ(fitting["index.html"]["status"], "success");
    fs::permissions(seen_ / "site" / "index.html", fs::perms::owner_read | fs::perms::group_read);
    auto refused = upload({{"index.html", "<html><body>"}});
    const nlohmann::json& file = refused["index.html"];
    EXPECT_EQ(file["status"], "error") << file.dump();
    EXPECT_NE(file.value("kind", ""), "disk_full") << file.dump();
    EXPECT_EQ(read_file(seen_ / "site" / "index.html"), "<html>");
}

}  // namespace
}  // namespace orvane::testing
