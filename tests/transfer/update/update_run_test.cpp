// Update runs ("update":"changed") against the real servers: vsftpd (NLST and
// SIZE/MDTM per file), ProFTPD (MLSD), Pure-FTPd over FTPS (MLSD on a TLS data
// connection), GNU inetutils ftpd (NLST, no chroot) and the SFTP servers
// sshd, dropbear and ProFTPD's mod_sftp (readdir). Only what changed is sent,
// the rest reports "unchanged", and what the server holds beyond the package
// is named, never
// deleted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "tests/real_servers/real_servers.hpp"
#include "tests/support/scoped_config_home.hpp"
#include "transfer/jobs/upload_job.hpp"
#include "transfer/update/manifest.hpp"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using Statuses = std::map<std::string, std::string>;

struct Server {
    std::string name;
    std::string protocol;
    std::string port_key;  // empty: the protocol's usual test server
    NameCharset charset = NameCharset::automatic;
    bool chrooted = true;  // "/" is the test user's home (not for the BSD ftpds)
};

std::ostream& operator<<(std::ostream& out, const Server& server) {
    return out << server.name;
}

void set_mtime(const fs::path& path, std::chrono::seconds from_now) {
    const auto when = std::chrono::system_clock::now() + from_now;
    const auto seconds = std::chrono::system_clock::to_time_t(when);
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

struct Outcome {
    Statuses statuses;
    nlohmann::json completion;
};

class UpdateRuns : public ::testing::TestWithParam<Server> {
  protected:
    void SetUp() override { trust_test_ca(); }

    transfer::UploadConfig config(bool update) const {
        auto request = server_config(GetParam().protocol, remote, local.path());
        if (!GetParam().port_key.empty()) {
            request.port = TestServers::get().port(GetParam().port_key);
        }
        if (!GetParam().chrooted) {
            request.remote_path = remote.path().string();
        }
        request.charset = GetParam().charset;
        if (update) {
            request.update = transfer::UploadConfig::Update::changed;
        }
        return request;
    }

    Outcome upload(bool update) {
        RecordingSink sink;
        auto result = transfer::upload_folder(config(update), sink);
        EXPECT_TRUE(result) << result.error().text;
        Outcome run;
        const auto events = sink.events();
        for (std::size_t i = 0; i < events.size(); ++i) {
            const auto payload = nlohmann::json::parse(events[i].payload);
            if (events[i].name == "upload-progress") {
                EXPECT_EQ(payload["current"], i + 1);
                run.statuses[payload["filename"]] = payload["status"];
            } else {
                run.completion = payload;
            }
        }
        return run;
    }

    void write(const std::string& name, const std::string& contents) {
        write_file(local.path() / name, contents);
        set_mtime(local.path() / name, std::chrono::hours(-2));
    }

    ScopedHome home;
    ScopedConfigHome config_home{home.path()};
    TempDir local;
    RemoteFolder remote{"update-" + GetParam().name};
};

TEST_P(UpdateRuns, SendOnlyWhatChangedAndNameWhatTheServerHoldsBeyond) {
    write("a.txt", "alpha");
    write("b.txt", "bravo");
    write("old.txt", "old");
    write("css/site.css", "body{}");
    write("css/keep.css", "p{}");
    write("js/app.js", "run();");
    ASSERT_EQ(upload(false).statuses.size(), 6u);

    // Without a manifest: lftp's rule (same size, remote not older).
    write("a.txt", "alpha, longer");
    write_file(local.path() / "css/site.css", "BODY{}");  // same size, newer
    set_mtime(local.path() / "css/site.css", std::chrono::hours(2));
    write("new.txt", "new");
    fs::remove(local.path() / "old.txt");
    const Outcome first = upload(true);
    EXPECT_EQ(first.statuses, (Statuses{{"a.txt", "success"},
                                        {"b.txt", "unchanged"},
                                        {"css/keep.css", "unchanged"},
                                        {"css/site.css", "success"},
                                        {"js/app.js", "unchanged"},
                                        {"new.txt", "success"}}));
    EXPECT_EQ(first.completion["total_files"], 6);
    EXPECT_EQ(first.completion["not_in_package_count"], 1);
    EXPECT_EQ(first.completion["not_in_package"], nlohmann::json::array({"old.txt"}));

    // With the manifest that run left: a file rewritten with the same size and
    // an older time is still sent (its SHA-256 differs); one only touched is not.
    write("b.txt", "BRAVO");
    set_mtime(local.path() / "b.txt", std::chrono::hours(-3));
    set_mtime(local.path() / "js/app.js", std::chrono::hours(-1));
    const Outcome second = upload(true);
    EXPECT_EQ(second.statuses, (Statuses{{"a.txt", "unchanged"},
                                         {"b.txt", "success"},
                                         {"css/keep.css", "unchanged"},
                                         {"css/site.css", "unchanged"},
                                         {"js/app.js", "unchanged"},
                                         {"new.txt", "unchanged"}}));

    auto expected = files_below(local.path());
    expected["old.txt"] = "old";
    EXPECT_EQ(files_below(remote.path()), expected);

    const fs::path manifest =
        home.path() / ".config" / "Orvane" / "uploads" /
        (transfer::destination_key(transfer::destination_of(config(true))) + ".manifest");
    struct stat info {};
    ASSERT_EQ(::stat(manifest.c_str(), &info), 0) << manifest;
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A file deleted on the server, or cut short there, is sent again whatever
// the manifest says.
TEST_P(UpdateRuns, TheServersListingOverridesTheManifest) {
    write("gone.txt", "gone");
    write("short.txt", "complete");
    write("sub/kept.txt", "kept");
    EXPECT_EQ(upload(true).statuses.size(), 3u);
    fs::remove(remote.path() / "gone.txt");
    remote.put("short.txt", "comp");

    const Outcome run = upload(true);
    EXPECT_EQ(run.statuses, (Statuses{{"gone.txt", "success"},
                                      {"short.txt", "success"},
                                      {"sub/kept.txt", "unchanged"}}));
    EXPECT_EQ(files_below(remote.path()), files_below(local.path()));
    EXPECT_FALSE(run.completion.contains("not_in_package"));
}

INSTANTIATE_TEST_SUITE_P(
    Servers, UpdateRuns,
    ::testing::Values(Server{"vsftpd", "ftp", ""},
                      Server{"proftpd", "ftp", "ORVANE_TEST_PROFTPD_FTP_PORT"},
                      Server{"pureftpd_ftps", "ftps", "ORVANE_TEST_PUREFTPD_FTPS_PORT"},
                      Server{"inetutils", "ftp", "ORVANE_TEST_INETUTILS_FTP_PORT",
                             NameCharset::automatic, false},
                      Server{"sshd", "sftp", ""}, Server{"dropbear", "sftp-dropbear", ""},
                      Server{"proftpd_sftp", "sftp-proftpd", ""}),
    [](const auto& info) { return info.param.name; });

// Names outside ASCII, sent in the chosen character set, are known again in
// the next run's listing: it is read in the same set (decoded from Latin-1,
// or after OPTS UTF8 ON where the server would otherwise list them in
// Latin-1), so nothing is sent twice and nothing seems to be beyond the
// package.
class UpdateRunNames : public UpdateRuns {};

TEST_P(UpdateRunNames, NamesOutsideAsciiAreKnownAgainInTheNextListing) {
    write("a.txt", "alpha");
    write("caff\xC3\xA8.txt", "espresso");
    write(
        "donn\xC3\xA9"
        "es/\xC3\xBC.css",
        "p{}");
    EXPECT_EQ(upload(true).statuses, (Statuses{{"a.txt", "success"},
                                               {"caff\xC3\xA8.txt", "success"},
                                               {"donn\xC3\xA9"
                                                "es/\xC3\xBC.css",
                                                "success"}}));
    // The server stored what it was sent: Latin-1 bytes on vsftpd, UTF-8 on
    // the ProFTPD that converts Latin-1 names.
    const bool latin1_on_disk =
        GetParam().charset == NameCharset::latin1 && GetParam().name.starts_with("vsftpd");
    EXPECT_TRUE(fs::exists(remote.path() / (latin1_on_disk ? "caff\xE8.txt" : "caff\xC3\xA8.txt")));

    const Outcome again = upload(true);
    EXPECT_EQ(again.statuses, (Statuses{{"a.txt", "unchanged"},
                                        {"caff\xC3\xA8.txt", "unchanged"},
                                        {"donn\xC3\xA9"
                                         "es/\xC3\xBC.css",
                                         "unchanged"}}));
    EXPECT_FALSE(again.completion.contains("not_in_package")) << again.completion;
}

INSTANTIATE_TEST_SUITE_P(
    Servers, UpdateRunNames,
    ::testing::Values(Server{"vsftpd_latin1", "ftp", "", NameCharset::latin1},
                      Server{"proftpd_latin1_auto", "ftp", "ORVANE_TEST_PROFTPD_LATIN1_FTP_PORT"},
                      Server{"proftpd_latin1_latin1", "ftp", "ORVANE_TEST_PROFTPD_LATIN1_FTP_PORT",
                             NameCharset::latin1}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace orvane::testing
