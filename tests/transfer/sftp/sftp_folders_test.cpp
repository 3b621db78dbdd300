// The remote folders of an SFTP run, against the real sshd: each is made once
// per run (a folder removed on the server during the run is not made again
// by that run, but by the next one), and folders that exist are left as they
// are.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/sftp_test_support.hpp"
#include "transfer/jobs/upload_job.hpp"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;

// filename -> status of the run's "upload-progress" events, and their order.
struct Reported {
    std::map<std::string, std::string> status;
    std::vector<std::string> order;
};

Reported reported(const RecordingSink& sink) {
    Reported result;
    for (const auto& event : sink.events()) {
        if (event.name == "upload-progress") {
            auto payload = nlohmann::json::parse(event.payload);
            result.status[payload["filename"]] = payload["status"];
            result.order.push_back(payload["filename"]);
        }
    }
    return result;
}

TEST(SftpFolders, EachFolderIsMadeOncePerRunAndAgainByTheNextRun) {
    ScopedHome home;
    TempDir local;
    write_file(local.path() / "site" / "x" / "1.txt", "one");
    write_file(local.path() / "site" / "x" / "2.txt", "two");
    RemoteFolder remote("folders-once");
    const auto config = sftp_config(remote.path().string(), local.path().string());

    // Someone removes the folder on the server while the run is between its
    // two files: the run asked for it once and does not ask again, so the
    // second file fails.
    RecordingSink first;
    first.on_emit = [&, removed = false](std::string_view name) mutable {
        if (name == "upload-progress" && !removed) {
            removed = true;
            fs::remove_all(remote.path() / "site" / "x");
        }
    };
    auto result = transfer::upload_folder(config, first);
    ASSERT_TRUE(result) << result.error().text;
    const Reported one = reported(first);
    ASSERT_EQ(one.order.size(), 2u);
    EXPECT_EQ(one.status.at(one.order[0]), "success");
    EXPECT_EQ(one.status.at(one.order[1]), "error");
    EXPECT_FALSE(fs::exists(remote.path() / "site" / "x"));
    EXPECT_TRUE(fs::is_directory(remote.path() / "site"));

    // A new run knows nothing of the last one: the folder is made again.
    RecordingSink second;
    result = transfer::upload_folder(config, second);
    ASSERT_TRUE(result) << result.error().text;
    const Reported two = reported(second);
    EXPECT_EQ(two.status, (std::map<std::string, std::string>{{"site/x/1.txt", "success"},
                                                              {"site/x/2.txt", "success"}}));
    EXPECT_EQ(read_file(remote.path() / "site" / "x" / "1.txt"), "one");
    EXPECT_EQ(read_file(remote.path() / "site" / "x" / "2.txt"), "two");
}

TEST(SftpFolders, FoldersThatExistAreLeftAsTheyAre) {
    ScopedHome home;
    TempDir local;
    RecordingSink sink;
    RemoteFolder remote("folders-existing");
    remote.put("a/keep.txt", "kept");
    fs::permissions(remote.path() / "a", fs::perms(0750));
    for (const char* name : {"a/new.txt", "a/b/1.txt", "a/b/2.txt", "a/c/3.txt"}) {
        write_file(local.path() / name, name);
    }

    auto result =
        transfer::upload_folder(sftp_config(remote.path().string(), local.path().string()), sink);

    ASSERT_TRUE(result) << result.error().text;
    for (const auto& [name, status] : reported(sink).status) {
        EXPECT_EQ(status, "success") << name;
        EXPECT_EQ(read_file(remote.path() / name), name);
    }
    EXPECT_EQ(reported(sink).status.size(), 4u);
    EXPECT_EQ(read_file(remote.path() / "a" / "keep.txt"), "kept");
    struct stat info {};
    ASSERT_EQ(::stat((remote.path() / "a").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0750u);
    ASSERT_EQ(::stat((remote.path() / "a" / "b").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
}

}  // namespace
}  // namespace orvane::testing
