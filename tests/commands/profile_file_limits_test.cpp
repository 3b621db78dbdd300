// import_profiles and load_profiles on files that are not what a profile file
// is: a device without end, a huge sparse file, a FIFO nobody writes to, a
// folder. Each is refused at once with "Read error: ...".

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "profiles/file_io.hpp"
#include "profiles/profile_commands.hpp"
#include "tests/commands/temp_home.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;

TEST(ProfileFileLimits, ImportRefusesWhatIsNotASmallRegularFile) {
    testing_support::TempHome home;
    const fs::path fifo = home.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path sparse = home.path() / "sparse.json";
    ASSERT_EQ(::truncate((testing_support::write_content(sparse, ""), sparse).c_str(),
                         std::int64_t{2} << 30),
              0);
    const fs::path just_over = home.path() / "just-over.json";
    testing_support::write_content(just_over, std::string(profiles::kMaxProfilesFile + 1, ' '));

    struct Case {
        fs::path file;
        std::string error;
    };
    const Case cases[] = {
        {"/dev/zero", "Read error: not a regular file"},
        {fifo, "Read error: not a regular file"},
        {home.path(), "Read error: Is a directory (os error 21)"},
        {sparse, "Read error: File too large (os error 27)"},
        {just_over, "Read error: File too large (os error 27)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.string());
        auto imported = profiles::import_profiles(c.file.string());
        ASSERT_FALSE(imported.has_value());
        EXPECT_EQ(imported.error().text, c.error);
        EXPECT_EQ(imported.error().kind, Failure::Kind::local_read);
    }
    // At the cap the file is read (and then is simply no envelope).
    const fs::path at_cap = home.path() / "at-cap.json";
    testing_support::write_content(at_cap, std::string(profiles::kMaxProfilesFile, ' '));
    auto imported = profiles::import_profiles(at_cap.string());
    ASSERT_FALSE(imported.has_value());
    EXPECT_TRUE(imported.error().text.starts_with("Parse error: ")) << imported.error().text;
    EXPECT_EQ(imported.error().kind, Failure::Kind::local_read);
}

TEST(ProfileFileLimits, LoadRefusesAFifoInPlaceOfTheProfileFile) {
    testing_support::TempHome home;
    fs::create_directories(home.profiles_file().parent_path());
    ASSERT_EQ(::mkfifo(home.profiles_file().c_str(), 0600), 0);
    auto loaded = profiles::load_profiles(*secrets::make_null_secret_store());
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().text, "Read error: not a regular file");
    EXPECT_EQ(loaded.error().kind, Failure::Kind::local_read);
}

}  // namespace
}  // namespace orvane
