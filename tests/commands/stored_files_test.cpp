// Profile files already in the field must stay readable: a profiles.dat and an
// export file written once by an earlier build (checked in, never
// regenerated), and an envelope sealed by an independent AES-GCM
// implementation, all load into the same exact list. A changed key, key use,
// envelope or JSON form fails here even when the build still reads its own
// files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/child_process.hpp"
#include "tests/commands/temp_home.hpp"
#include "tests/support/dispatch_support.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing_support::call;

const fs::path fixtures = ORVANE_PROFILE_FIXTURES;
const std::string independent_envelope = (fixtures / "independent_envelope.py").string();

// The list every stored file holds, as the page receives it: non-ASCII names,
// quotes and backslashes in passwords, control characters, ports 65535 and 0,
// each protocol, empty optional fields, a repeated id.
const std::string stored_list =
    R"([{"id":"1","name":"Caffè Ñandú — 東京","host":"ftp.caffe.example","username":"mario.rossi",)"
    R"("password":"pa\"ss\\word'","port":21,"protocol":"ftp","basePath":"/public_html",)"
    R"("product":"morvale","customPath":""},)"
    R"({"id":"2","name":"Сервер «Москва» 🚀","host":"192.0.2.10","username":"иван",)"
    R"("password":"C:\\Users\\\"x\"\\","port":65535,"protocol":"ftps","basePath":"",)"
    R"("product":"","customPath":""},)"
    R"({"id":"3","name":"Tab\tand\nnewline\u001f","host":"sftp.example.com","username":"deploy",)"
    R"("password":"","port":22,"protocol":"sftp","basePath":"/var/www/site","product":"custom",)"
    R"("customPath":"_app/v2"},)"
    R"({"id":"3","name":"","host":"","username":"","password":" spaced ","port":0,)"
    R"("protocol":"ftp","basePath":"","product":"","customPath":""}])";

class StoredFiles : public testing::Test {
  protected:
    testing_support::TempHome home;
    testing_support::RecordingSink sink;
    commands::Dispatcher dispatcher{sink};

    commands::Answer import(const fs::path& file) {
        return call(dispatcher, "import_profiles", {{"filePath", file.string()}});
    }

    // Runs the independent implementation; its output, or a failure naming why.
    std::string independent(const std::string& action, const fs::path& file) {
        auto run = testing_support::run_program(ORVANE_PYTHON3,
                                                {independent_envelope, action, file.string()});
        EXPECT_EQ(run.exit_status, 0)
            << "python3 with the cryptography package (Debian python3-cryptography, "
               "scripts/install-deps.sh test) failed: "
            << run.err;
        return run.out;
    }
};

TEST_F(StoredFiles, ProfilesDatOfAnEarlierBuildLoads) {
    fs::create_directories(home.profiles_file().parent_path());
    fs::copy_file(fixtures / "profiles.dat", home.profiles_file());
    EXPECT_EQ(call(dispatcher, "load_profiles"), stored_list);
}

TEST_F(StoredFiles, ExportFileOfAnEarlierBuildImports) {
    EXPECT_EQ(import(fixtures / "orvane-profiles.json"), stored_list);
}

TEST_F(StoredFiles, EnvelopeSealedByAnIndependentImplementationImports) {
    const fs::path sealed = home.path() / "independent.json";
    independent("seal", sealed);
    ASSERT_TRUE(fs::exists(sealed));
    EXPECT_EQ(import(sealed), stored_list);
}

// The other direction: what this build saves, the independent implementation
// opens, and the plaintext is the compact list the earlier build wrote.
TEST_F(StoredFiles, SavedFileOpensWithTheIndependentImplementation) {
    auto saved =
        call(dispatcher, "save_profiles", {{"profiles", nlohmann::json::parse(stored_list)}});
    ASSERT_TRUE(saved) << saved.error().text;
    EXPECT_EQ(independent("open", home.profiles_file()), stored_list);
    EXPECT_EQ(independent("open", fixtures / "profiles.dat"), stored_list);
}

}  // namespace
}  // namespace orvane
