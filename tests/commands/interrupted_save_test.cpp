// A save that dies or fails part-way must leave the previous profile file
// whole. The file-size limit makes the kernel stop the writing process at a
// known point, so the interruption is exact instead of a race with a timer.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "profiles/profile_commands.hpp"
#include "profiles/profile_json.hpp"
#include "tests/commands/temp_home.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using profiles::Profile;

constexpr rlim_t size_limit = 64 * 1024;

std::vector<Profile> large_list() {
    std::vector<Profile> list;
    for (int i = 0; i < 5000; ++i) {
        std::string n = std::to_string(i);
        list.push_back({"id-" + n, "Profile " + n, "host" + n + ".example.com", "user" + n,
                        "password-" + n, 21, "ftp", "/var/www/site" + n, "", ""});
    }
    return list;
}

std::vector<fs::path> leftovers(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename() != "profiles.dat") {
            found.push_back(entry.path());
        }
    }
    return found;
}

struct ChildEnd {
    int status;
    std::string message;
};

// Runs a save of `list` in a child process limited to `size_limit` bytes per file.
ChildEnd save_in_limited_child(const std::vector<Profile>& list, bool survive_limit) {
    int pipe_ends[2];
    EXPECT_EQ(::pipe(pipe_ends), 0);
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        ::signal(SIGXFSZ, survive_limit ? SIG_IGN : SIG_DFL);
        rlimit no_core{0, 0};  // the kill is expected: no core file
        ::setrlimit(RLIMIT_CORE, &no_core);
        rlimit limit{size_limit, size_limit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto saved = profiles::save_profiles(list, *secrets::make_null_secret_store());
        std::string message = saved ? "ok" : saved.error().text;
        (void)!::write(pipe_ends[1], message.data(), message.size());
        ::_exit(saved ? 0 : 3);
    }
    ::close(pipe_ends[1]);
    std::string message;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0) {
        message.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return {status, message};
}

class InterruptedSave : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(profiles::save_profiles(old_list, *secrets::make_null_secret_store()));
        old_content = testing_support::file_content(home.profiles_file());
        // The new list's envelope is far beyond the limit.
        ASSERT_GT(profiles::write_profile_list(new_list).size(), 4 * size_limit);
    }

    void expect_old_file_intact() {
        EXPECT_EQ(testing_support::file_content(home.profiles_file()), old_content);
        auto loaded = profiles::load_profiles(*secrets::make_null_secret_store());
        ASSERT_TRUE(loaded) << loaded.error().text;
        EXPECT_EQ(*loaded, old_list);
    }

    testing_support::TempHome home;
    std::vector<Profile> old_list{
        {"1", "Old", "old.example.com", "me", "sécret\"", 2121, "ftps", "/", "", ""}};
    std::vector<Profile> new_list = large_list();
    std::string old_content;
};

TEST_F(InterruptedSave, ProcessKilledWhileWritingLeavesTheOldFileLoadable) {
    ChildEnd end = save_in_limited_child(new_list, false);
    ASSERT_TRUE(WIFSIGNALED(end.status)) << "exit status " << end.status << ": " << end.message;
    EXPECT_EQ(WTERMSIG(end.status), SIGXFSZ);
    expect_old_file_intact();
    // The kill really came in the middle of the write: a partial temporary file remains.
    auto rest = leftovers(home.profiles_file().parent_path());
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(fs::file_size(rest[0]), size_limit);
    // And the next save works normally.
    ASSERT_TRUE(profiles::save_profiles(new_list, *secrets::make_null_secret_store()));
    auto loaded = profiles::load_profiles(*secrets::make_null_secret_store());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->size(), new_list.size());
}

TEST_F(InterruptedSave, WriteFailureIsReportedAndLeavesNoTrace) {
    ChildEnd end = save_in_limited_child(new_list, true);
    ASSERT_TRUE(WIFEXITED(end.status)) << end.status;
    EXPECT_EQ(WEXITSTATUS(end.status), 3);
    EXPECT_EQ(end.message, "Write error: File too large (os error 27)");
    expect_old_file_intact();
    EXPECT_TRUE(leftovers(home.profiles_file().parent_path()).empty());
}

}  // namespace
}  // namespace orvane
