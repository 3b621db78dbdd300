// orvane-cli against the real FTP test server: events come out as JSON lines
// before the answer.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/commands/cli_run.hpp"
#include "tests/commands/temp_home.hpp"

#include "tests/test_servers_env.hpp"

namespace orvane {
namespace {

TEST(OrvaneCliUpload, PrintsEachEventThenTheAnswer) {
    auto env = orvane::testing::read_test_servers_env();
    ASSERT_TRUE(env.contains("ORVANE_TEST_FTP_PORT")) << "test servers are not running";
    testing_support::TempHome home;
    std::filesystem::path site = home.path() / "site";
    std::filesystem::create_directories(site);
    // These 13 bytes, 6 for the opening tag and 7 for the closing one, are the bytes_done and
    // bytes_total expected in the progress event.
    std::ofstream(site / "index.html") << "<html></html>";
    // The process id keeps runs that go on at the same time out of each other's remote folder.
    std::string remote = "/cli-" + std::to_string(::getpid());

    // The values go into the JSON unescaped, so a quote or backslash in one of them would break
    // it. The port stands without quotes and so arrives as a number.
    std::string args = R"({"config":{"host":"127.0.0.1","username":")" + env["ORVANE_TEST_USER"] +
                       R"(","password":")" + env["ORVANE_TEST_PASSWORD"] + R"(","port":)" +
                       env["ORVANE_TEST_FTP_PORT"] + R"(,"protocol":"ftp","remote_path":")" +
                       remote + R"(","local_path":")" + site.string() + R"("}})";
    auto run = testing_support::run_cli({"invoke", "upload_folder", args});
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, R"({"event":"upload-progress","payload":{"current":1,"total":1,)"
                       R"("filename":"index.html","status":"success",)"
                       R"("bytes_done":13,"bytes_total":13}})"
                       "\n"
                       R"({"event":"upload-complete","payload":{"total_files":1,"remote_path":")" +
                           remote + R"("}})" + "\n" + R"({"ok":null})" + "\n");
    EXPECT_EQ(run.out.find(env["ORVANE_TEST_PASSWORD"]), std::string::npos);
    std::error_code ignored;
    // substr(1) drops the leading slash. With "/cli-123" on its right, operator/ would discard
    // ORVANE_TEST_HOME and the removal would aim at the machine's own root folder.
    std::filesystem::remove_all(std::filesystem::path(env["ORVANE_TEST_HOME"]) / remote.substr(1),
                                ignored);
}

}  // namespace
}  // namespace orvane
