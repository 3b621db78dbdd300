// upload_folder over SFTP against the real sshd with hostile local input: names that
// would leave the remote folder, files swapped after the walk.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "sftp/sftp_test_support.hpp"
#include "transfer/upload_job.hpp"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Each payload is parsed before the event's name is looked at, so every event up to the match must
// carry valid JSON. The first matching progress event wins.
std::string status_of(const std::vector<RecordedEvent>& events, const std::string& filename) {
    for (const RecordedEvent& event : events) {
        auto json = nlohmann::json::parse(event.payload);
        if (event.name == "upload-progress" && json["filename"] == filename) {
            return json["status"];
        }
    }
    return "not reported";
}

TEST(SftpHostileInput, NamesThatWouldLeaveTheRemoteFolderAreNeverSent) {
    ScopedHome home;
    TempDir local;
    RemoteFolder remote("escape");
    remote.create("inner");
    // On a POSIX system a backslash is an ordinary character, so this is one file inside the local
    // folder. Only reading it as a separator gives ../escaped.txt.
    write_file(local.path() / "..\\escaped.txt", "evil");
    write_file(local.path() / "good.txt", "good");
    RecordingSink sink;

    ::testing::internal::CaptureStderr();
    auto result = transfer::upload_folder(
        sftp_config((remote.path() / "inner").string(), local.path()), sink);
    std::string errors = ::testing::internal::GetCapturedStderr();

    // A refused file is reported on its own and leaves the job as a whole successful.
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(status_of(sink.events(), "..\\escaped.txt"), "error");
    EXPECT_EQ(status_of(sink.events(), "good.txt"), "success");
    // The upload goes into inner, so a sent ../escaped.txt would land one level up, here.
    EXPECT_FALSE(fs::exists(remote.path() / "escaped.txt"));
    EXPECT_EQ(read_file(remote.path() / "inner" / "good.txt"), "good");
    EXPECT_THAT(errors, HasSubstr("Upload error for ..\\escaped.txt: the remote path would hold a "
                                  "\"..\" component (../escaped.txt), so the file is not sent\n"));
}

}  // namespace
}  // namespace orvane::testing
