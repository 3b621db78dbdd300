/*
 * Runs the load, save, export and import commands for profiles through a dispatcher and compares
 * the answers as exact JSON text, where "null" means a successful write. Each test gets a fixture
 * with its own temporary home, so no profile file carries over from one test to the next. Besides
 * the answers, the tests look at what is left on disk: file modes, backups and the bytes of the
 * envelope. Failures are checked by their full text and kind, with a parameterised suite going
 * through the ways a stored file can be unreadable.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <ostream>

#include <filesystem>
#include <string>

#include "profiles/profile_crypto.hpp"
#include "profiles/stored_profiles.hpp"
#include "tests/commands/temp_home.hpp"
#include "tests/support/dispatch_support.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::call;
using testing_support::file_content;
using testing_support::write_content;

// Both entries share the id "p1", so code that keyed or merged profiles by id would lose one. The
// second leaves out product and customPath to exercise the defaults, and its port 65535 is the
// largest a u16 holds.
const json two_profiles = json::parse(R"([
  {"id":"p1","name":"Cliente \"Rossi\"","host":"ftp.rossi.it","username":"deploy",
   "password":"pa\\ss\"wörd\u0001","port":21,"protocol":"ftps","basePath":"/www",
   "product":"custom","customPath":"shop"},
  {"id":"p1","name":"Zweites Profil","host":"10.0.0.2","username":"u","password":"",
   "port":65535,"protocol":"sftp","basePath":""}])");

// The same list as the commands answer it: record order, optional fields filled in.
const std::string two_profiles_answer =
    R"([{"id":"p1","name":"Cliente \"Rossi\"","host":"ftp.rossi.it","username":"deploy",)"
    R"("password":"pa\\ss\"wörd\u0001","port":21,"protocol":"ftps","basePath":"/www",)"
    R"("product":"custom","customPath":"shop"},{"id":"p1","name":"Zweites Profil",)"
    R"("host":"10.0.0.2","username":"u","password":"","port":65535,"protocol":"sftp",)"
    R"("basePath":"","product":"","customPath":""}])";

class ProfileCommands : public testing::Test {
  protected:
    // An empty array is a valid list here and still writes a file; it is not treated as a missing
    // argument.
    commands::Answer save(const json& profiles) {
        return call(dispatcher, "save_profiles", {{"profiles", profiles}});
    }
    commands::Answer load() { return call(dispatcher, "load_profiles"); }

    testing_support::TempHome home;
    testing_support::RecordingSink sink;
    // Built from a reference to sink, so it has to stay declared after it: members are constructed
    // in this order and destroyed in reverse.
    commands::Dispatcher dispatcher{sink};
};

unsigned mode_of(const fs::path& path) {
    // Zeroed first, because a failed stat is only recorded by EXPECT_EQ and the function goes on,
    // then returning 0. The mask drops the file type and keeps the permission and special bits:
    // 0100600 for a regular file becomes 0600.
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST_F(ProfileCommands, FirstStartAnswersEmptyListAndMakesThePrivateFolder) {
    EXPECT_EQ(load(), "[]");
    fs::path folder = home.path() / ".config/Orvane";
    ASSERT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(mode_of(folder), 0700u);
    // Loading creates the folder but not the file; only a save writes that.
    EXPECT_FALSE(fs::exists(home.profiles_file()));
}

TEST_F(ProfileCommands, FollowsXdgConfigHome) {
    // The dispatcher already exists when the variable is set, so this passes only if the folder is
    // looked up when the command runs, not when the dispatcher is built.
    fs::path xdg = home.path() / "xdg";
    ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
    EXPECT_EQ(save(json::array()), "null");
    EXPECT_TRUE(fs::exists(xdg / "Orvane/profiles.dat"));
    EXPECT_FALSE(fs::exists(home.profiles_file()));
}

TEST_F(ProfileCommands, SaveThenLoadGivesTheListBack) {
    EXPECT_EQ(save(two_profiles), "null");
    EXPECT_EQ(load(), two_profiles_answer);
    // Extra keys in the arguments change nothing.
    EXPECT_EQ(call(dispatcher, "load_profiles", {{"unused", 1}, {"filePath", "/nonexistent"}}),
              two_profiles_answer);
}

TEST_F(ProfileCommands, SavedFileIsAnEnvelopeWithoutReadableSecrets) {
    ASSERT_EQ(save(two_profiles), "null");
    std::string content = file_content(home.profiles_file());
    // Each search is for text that is in the saved list: "wörd" from the first password, "rossi"
    // from the first host.
    EXPECT_EQ(content.find("wörd"), std::string::npos);
    EXPECT_EQ(content.find("rossi"), std::string::npos);
    EXPECT_TRUE(content.starts_with("{\n  \"version\": 1,\n  \"nonce\": \"")) << content;
    EXPECT_TRUE(content.ends_with("\"\n}")) << content;
    // Four line breaks mean five lines: the opening brace, version, nonce, one line for all the
    // profiles, and the closing brace, which has no line break after it.
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 4);
    EXPECT_EQ(mode_of(home.profiles_file()), 0600u);
}

TEST_F(ProfileCommands, EmptyListIsSavedAsAValidEnvelope) {
    EXPECT_EQ(save(json::array()), "null");
    EXPECT_EQ(load(), "[]");
}

TEST_F(ProfileCommands, SavingTwiceKeepsOnlyTheNewListAndNoLeftovers) {
    ASSERT_EQ(save(two_profiles), "null");
    ASSERT_EQ(save(json::array({two_profiles[1]})), "null");
    EXPECT_EQ(load(), R"([{"id":"p1","name":"Zweites Profil","host":"10.0.0.2","username":"u",)"
                      R"("password":"","port":65535,"protocol":"sftp","basePath":"",)"
                      R"("product":"","customPath":""}])");
    std::vector<std::string> names;
    // Lists the whole folder, so a temporary file left behind by the save would show up as a
    // second name.
    for (const auto& entry : fs::directory_iterator(home.profiles_file().parent_path())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"profiles.dat"});
}

TEST_F(ProfileCommands, FileWrittenWithOpenUmaskIsStillPrivate) {
    // With a umask of 0 the system takes no bits away, so the modes found below are those the code
    // asked for itself. The umask belongs to the whole process and is put back before the first
    // ASSERT, which could leave the test early.
    mode_t previous = ::umask(0);
    auto saved = save(two_profiles);
    ::umask(previous);
    ASSERT_EQ(saved, "null");
    EXPECT_EQ(mode_of(home.profiles_file()), 0600u);
    EXPECT_EQ(mode_of(home.profiles_file().parent_path()), 0700u);
}

// One way for profiles.dat to be unreadable, with the exact text load must answer. The name also
// becomes part of the test's name, so it has to be unique and made of letters, digits and
// underscores.
struct BrokenFile {
    std::string name;
    std::string content;
    std::string load_error;
    // Test names show the case name instead of a byte dump.
    friend void PrintTo(const BrokenFile& c, std::ostream* os) { *os << c.name; }
};

class UnreadableProfileFile : public ProfileCommands,
                              public testing::WithParamInterface<BrokenFile> {};

// Loading reports the damage, while saving still succeeds: it moves the unreadable content to a
// .bak file and writes the new list in its place. This way a user can go on working without the
// old bytes being lost.
TEST_P(UnreadableProfileFile, LoadFailsAndSaveKeepsTheOldFileAside) {
    ASSERT_EQ(load(), "[]");  // creates the folder
    write_content(home.profiles_file(), GetParam().content);
    auto loaded = load();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().text, GetParam().load_error);
    // A file that does not open: nothing the page could add to the text.
    EXPECT_EQ(loaded.error().kind, Failure::Kind::local_read);
    EXPECT_EQ(loaded.error().error_kind(), ErrorKind::unknown);

    ASSERT_EQ(save(two_profiles), "null");
    EXPECT_EQ(load(), two_profiles_answer);
    fs::path backup = home.profiles_file();
    // += appends to the file name itself, giving profiles.dat.bak; /= would name an entry inside
    // profiles.dat.
    backup += ".bak";
    EXPECT_EQ(file_content(backup), GetParam().content);

    // A second unreadable file never replaces the first backup.
    write_content(home.profiles_file(), GetParam().content + " ");
    // The added space makes this content differ from the first, so the checks below can tell which
    // backup holds which. As .bak is taken, the next one goes to .bak.1.
    ASSERT_EQ(save(two_profiles), "null");
    fs::path second_backup = home.profiles_file();
    second_backup += ".bak.1";
    EXPECT_EQ(file_content(backup), GetParam().content);
    EXPECT_EQ(file_content(second_backup), GetParam().content + " ");
}

// Has the layout of a saved file, so it gets through parsing and fails only at the authentication
// step of decryption.
std::string tampered_envelope() {
    return "{\n  \"version\": 1,\n  \"nonce\": \"AAAAAAAAAAAAAAAA\",\n"
           "  \"profiles\": \"AAAAAAAAAAAAAAAAAAAAAAAA\"\n}";
}

// The cases fail at successive stages: reading, parsing, decrypting. Positions count from the
// start of the file: in "truncated" the third line is two spaces, "nonce" in quotes (7), a colon,
// a space, a quote and AAAA, which makes 16 columns. The byte 0xff never occurs in UTF-8, so
// "not_utf8" is refused as a read error before its JSON is looked at.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableProfileFile,
    testing::Values(
        BrokenFile{"empty", "", "Parse error: EOF while parsing a value at line 1 column 0"},
        BrokenFile{"plain_json_list", two_profiles.dump(),
                   "Parse error: invalid type: sequence, expected struct StoredProfiles at line 1 "
                   "column 1"},
        BrokenFile{"truncated", "{\n  \"version\": 1,\n  \"nonce\": \"AAAA",
                   "Parse error: EOF while parsing a string at line 3 column 16"},
        BrokenFile{"other_key", tampered_envelope(), "Decryption error: authentication failed"},
        BrokenFile{"not_utf8", "{\"version\":1,\"nonce\":\"\xff\"}",
                   "Read error: stream did not contain valid UTF-8"}),
    [](const testing::TestParamInfo<BrokenFile>& info) { return info.param.name; });

// The second save finds a file it can read and replaces it without a backup; only unreadable
// content is set aside.
TEST_F(ProfileCommands, ReadableFileIsNotBackedUp) {
    ASSERT_EQ(save(two_profiles), "null");
    ASSERT_EQ(save(json::array()), "null");
    fs::path backup = home.profiles_file();
    backup += ".bak";
    EXPECT_FALSE(fs::exists(backup));
}

TEST_F(ProfileCommands, DecryptedTextThatIsNoProfileListIsAJsonError) {
    ASSERT_EQ(load(), "[]");
    // Sealed with the program's own function, so decryption succeeds and the fault appears only
    // when the plaintext is read as a list. That gives "JSON error" where a bad envelope gives
    // "Parse error". The 1 is the eighth character of [{"id":1}], hence column 8.
    auto sealed = profiles::encrypt_data(R"([{"id":1}])");
    ASSERT_TRUE(sealed);
    write_content(home.profiles_file(),
                  profiles::write_envelope({1, sealed->nonce, sealed->ciphertext}));
    EXPECT_EQ(load().error().text,
              "JSON error: invalid type: integer `1`, expected a string at line 1 column 8");
}

TEST_F(ProfileCommands, PortOutOfRangeIsAnArgumentErrorAndLeavesTheFileAlone) {
    ASSERT_EQ(save(two_profiles), "null");
    std::string before = file_content(home.profiles_file());
    json bad = two_profiles;
    // 70000 is above 65535; cut down to 16 bits it would silently become 4464. The first profile
    // is still valid, but one bad entry refuses the whole list before the file is touched.
    bad[1]["port"] = 70000;
    auto saved = save(bad);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text,
              "invalid args `profiles` for command `save_profiles`: invalid value: integer "
              "`70000`, expected u16");
    EXPECT_EQ(saved.error().kind, Failure::Kind::invalid_request);
    EXPECT_EQ(file_content(home.profiles_file()), before);
}

TEST_F(ProfileCommands, MissingProfilesArgumentWritesNothing) {
    // The key is "profile", without the final s: a near miss counts as missing, not as an empty
    // list.
    auto saved = call(dispatcher, "save_profiles", {{"profile", two_profiles}});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text,
              "invalid args `profiles` for command `save_profiles`: command save_profiles "
              "missing required key profiles");
    EXPECT_EQ(saved.error().kind, Failure::Kind::invalid_request);
    EXPECT_FALSE(fs::exists(home.profiles_file()));
}

// Both entries come back with the id "p1": import neither renumbers nor drops repeated ids.
TEST_F(ProfileCommands, ExportThenImportGivesTheListWithItsIds) {
    fs::path file = home.path() / "orvane-profiles.json";
    ASSERT_EQ(call(dispatcher, "export_profiles",
                   {{"profiles", two_profiles}, {"filePath", file.string()}}),
              "null");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(call(dispatcher, "import_profiles", {{"filePath", file.string()}}),
              two_profiles_answer);
    // The export never touches the profile file.
    EXPECT_FALSE(fs::exists(home.profiles_file()));
}

TEST_F(ProfileCommands, ExportReplacesAnExistingFile) {
    fs::path file = home.path() / "orvane-profiles.json";
    write_content(file, "old content that is much longer than anything else here ...");
    ASSERT_EQ(call(dispatcher, "export_profiles",
                   {{"profiles", json::array()}, {"filePath", file.string()}}),
              "null");
    EXPECT_EQ(call(dispatcher, "import_profiles", {{"filePath", file.string()}}), "[]");
}

TEST_F(ProfileCommands, ImportOfTheProfileFileItself) {
    ASSERT_EQ(save(two_profiles), "null");
    // Works because the export file and profiles.dat share the same envelope form and key.
    EXPECT_EQ(call(dispatcher, "import_profiles", {{"filePath", home.profiles_file().string()}}),
              two_profiles_answer);
}

TEST_F(ProfileCommands, ImportOfAPlainJsonListIsAParseError) {
    fs::path file = home.path() / "plain.json";
    write_content(file, two_profiles.dump(2));
    EXPECT_EQ(
        call(dispatcher, "import_profiles", {{"filePath", file.string()}}).error().text,
        "Parse error: invalid type: sequence, expected struct StoredProfiles at line 1 column 1");
}

TEST_F(ProfileCommands, FileSystemFailuresCarryTheSystemDescription) {
    fs::path missing_folder = home.path() / "no/such/folder/orvane-profiles.json";
    struct Case {
        std::string command;
        json args;
        std::string text;
        Failure::Kind kind;
    };
    // Two bad paths, one whose parent folders do not exist and one that is itself a folder, each
    // tried for writing and for reading. The kind follows the direction: local_write for export,
    // local_read for import.
    const Case cases[] = {
        {"export_profiles",
         {{"profiles", two_profiles}, {"filePath", missing_folder.string()}},
         "Write error: No such file or directory (os error 2)",
         Failure::Kind::local_write},
        {"import_profiles",
         {{"filePath", missing_folder.string()}},
         "Read error: No such file or directory (os error 2)",
         Failure::Kind::local_read},
        {"import_profiles",
         {{"filePath", home.path().string()}},
         "Read error: Is a directory (os error 21)",
         Failure::Kind::local_read},
        {"export_profiles",
         {{"profiles", two_profiles}, {"filePath", home.path().string()}},
         "Write error: Is a directory (os error 21)",
         Failure::Kind::local_write},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto answer = call(dispatcher, c.command, c.args);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().text, c.text);
        EXPECT_EQ(answer.error().kind, c.kind);
        // Neither a full disk nor a refused permission: the page adds nothing.
        EXPECT_EQ(answer.error().error_kind(), ErrorKind::unknown);
    }
    // A failed export must not have created the missing folders on its way.
    EXPECT_FALSE(fs::exists(missing_folder.parent_path()));
}

TEST_F(ProfileCommands, SaveIntoAFolderThatCannotBeCreatedIsAWriteError) {
    // A file where the configuration folder should be.
    write_content(home.path() / ".config", "not a folder");
    // With .config being a file there can be no profile file below it, so loading answers an empty
    // list as on a first start. Only the save, which needs the folder, reports the problem.
    EXPECT_EQ(load(), "[]");
    auto saved = save(two_profiles);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text, "Write error: Not a directory (os error 20)");
    EXPECT_EQ(saved.error().kind, Failure::Kind::local_write);
}

}  // namespace
}  // namespace orvane
