// File names users really have, uploaded over FTP, FTPS and SFTP to the real
// servers: non-ASCII names arrive byte for byte, a name that is not valid
// UTF-8 arrives under its display name (U+FFFD in place of the bad byte), and
// the events name every file the way the page shows it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/real_servers/real_servers.hpp"
#include "transfer/jobs/upload_job.hpp"

namespace orvane::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

class FileNames : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override { trust_test_ca(); }
    ScopedHome home;
    TempDir local;
    RecordingSink sink;
};

TEST_P(FileNames, ArriveUnderTheirUtf8Names) {
    const std::string invalid = "bad\xff.txt";
    const std::map<std::string, std::string> files = {
        {"caffè.js", "var caffè = 1;"}, {"файл.txt", "привет"}, {"名前.html", "<p>名前</p>"},
        {"données/ü.css", "p{}"},       {invalid, "not utf-8"},
    };
    for (const auto& [name, contents] : files) {
        write_file(local.path() / name, contents);
    }
    RemoteFolder remote("names-" + GetParam());

    ::testing::internal::CaptureStderr();
    auto result = transfer::upload_folder(server_config(GetParam(), remote, local.path()), sink);
    const std::string errors = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(errors, "");
    const std::map<std::string, std::string> arrived = {
        {"caffè.js", "var caffè = 1;"},       {"файл.txt", "привет"},
        {"名前.html", "<p>名前</p>"},         {"données/ü.css", "p{}"},
        {"bad\xef\xbf\xbd.txt", "not utf-8"},
    };
    EXPECT_EQ(files_below(remote.path()), arrived);

    const auto events = sink.events();
    ASSERT_EQ(events.size(), 6u);
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < 5; ++i) {
        auto payload = nlohmann::json::parse(events[i].payload);
        EXPECT_EQ(events[i].name, "upload-progress");
        EXPECT_EQ(payload["current"], i + 1);
        EXPECT_EQ(payload["status"], "success") << events[i].payload;
        shown.push_back(payload["filename"]);
    }
    EXPECT_THAT(shown, UnorderedElementsAre("caffè.js", "файл.txt", "名前.html", "données/ü.css",
                                            "bad\xef\xbf\xbd.txt"));
    // Written as UTF-8, not as \u escapes.
    std::string all;
    for (const auto& event : events) {
        all += event.payload;
    }
    EXPECT_THAT(all, HasSubstr(R"("filename":"名前.html")"));
    EXPECT_EQ(events[5].name, "upload-complete");
    EXPECT_EQ(nlohmann::json::parse(events[5].payload)["total_files"], 5);
}

INSTANTIATE_TEST_SUITE_P(Protocols, FileNames, ::testing::Values("ftp", "ftps", "sftp"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace orvane::testing
