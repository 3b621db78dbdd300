// The SFTP session's own size check against the real sshd. A real server
// reports a size other than the bytes written when the remote name leads
// somewhere that does not keep them: here a link the site owner left to
// /dev/null, which takes every byte and then reports a size of 0. (OpenSSH
// always sends the size attribute, so the "remote=None" line cannot be made
// with a real server; the loop tests cover it.)
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/real_servers/real_servers.hpp"
#include "transfer/jobs/upload_job.hpp"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;

TEST(SftpSizeCheck, ASizeOtherThanTheBytesWrittenFailsThatFileOnly) {
    ScopedHome home;
    TempDir local;
    RecordingSink sink;
    write_file(local.path() / "config.php", "<?php return [];");
    write_file(local.path() / "index.html", "<html>");
    RemoteFolder remote("size");
    remote.create();
    fs::create_symlink("/dev/null", remote.path() / "config.php");

    ::testing::internal::CaptureStderr();
    auto result =
        transfer::upload_folder(sftp_config(remote.path().string(), local.path().string()), sink);
    const std::string errors = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(errors, "Size mismatch for config.php: local=16 remote=Some(0)\n");
    std::map<std::string, std::string> status;
    for (const auto& event : sink.events()) {
        if (event.name == "upload-progress") {
            auto payload = nlohmann::json::parse(event.payload);
            status[payload["filename"]] = payload["status"];
        }
    }
    EXPECT_EQ(status, (std::map<std::string, std::string>{{"config.php", "error"},
                                                          {"index.html", "success"}}));
    EXPECT_EQ(read_file(remote.path() / "index.html"), "<html>");
    EXPECT_TRUE(fs::is_symlink(remote.path() / "config.php"));
}

}  // namespace
}  // namespace orvane::testing
