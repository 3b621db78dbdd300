// FTP and FTPS uploads against the real test servers: vsftpd, ProFTPD and
// Pure-FTPd, each over plain FTP and explicit FTPS with the throwaway CA.
// vsftpd (require_ssl_reuse) and ProFTPD (mod_tls's default) refuse a data
// connection that does not resume the control connection's TLS session;
// ProFTPD runs once with TLS 1.2 and 1.3 and once with TLS 1.2 only. vsftpd
// also serves FTPS with a certificate for another name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "tests/child_process.hpp"
#include "tests/support/transfer_test_support.hpp"
#include "transfer/ftp/ftp_session.hpp"
#include "transfer/jobs/upload_job.hpp"

namespace orvane::transfer {
namespace {

namespace fs = std::filesystem;
using orvane::testing::read_file;
using orvane::testing::RecordingSink;
using orvane::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct UploadRun {
    std::expected<void, Failure> result;
    std::vector<std::pair<std::string, std::string>> events;
    std::string errors;
};

class FtpServerTest : public ::testing::Test {
  protected:
    std::map<std::string, std::string> servers = orvane::testing::test_servers();
    TempDir local;
    std::string remote_dir;

    void SetUp() override {
        if (servers.empty()) {
            GTEST_SKIP() << "ORVANE_TEST_SERVERS is not set: the real test servers are not running";
        }
        remote_dir = remote_root() + "/" + orvane::testing::unique_name("ftp");
        trust_test_ca();
    }

    void TearDown() override {
        if (!servers.empty()) {
            std::error_code ignored;
            fs::remove_all(server_path(remote_dir), ignored);
        }
    }

    void trust_test_ca() { trust(servers.at("ORVANE_TEST_CA_FILE")); }
    void trust(const std::string& file) {
        ::setenv("SSL_CERT_FILE", file.c_str(), 1);
        ::setenv("SSL_CERT_DIR", servers.at("ORVANE_TEST_EMPTY_CERT_DIR").c_str(), 1);
    }

    void give_to_test_user(const std::string& remote) const {
        const passwd* user = ::getpwnam(servers.at("ORVANE_TEST_USER").c_str());
        ASSERT_NE(user, nullptr);
        ASSERT_EQ(::chown(server_path(remote).c_str(), user->pw_uid, user->pw_gid), 0);
    }

    // Whether the server shows the test user's home as "/" (vsftpd, ProFTPD
    // and Pure-FTPd chroot; the BSD ftpds show the machine's root).
    virtual bool chrooted() const { return true; }
    // The folder the test folders go in, as the server names it.
    std::string remote_root() const { return chrooted() ? "" : servers.at("ORVANE_TEST_HOME"); }

    // Where a remote path lives on disk.
    fs::path server_path(const std::string& remote) const {
        if (!chrooted()) {
            return remote;
        }
        return fs::path(servers.at("ORVANE_TEST_HOME")) / remote.substr(1);
    }

    UploadConfig config_for(const std::string& port_key, const std::string& protocol,
                            std::string remote = "") {
        UploadConfig config{"localhost",
                            servers.at("ORVANE_TEST_USER"),
                            servers.at("ORVANE_TEST_PASSWORD"),
                            static_cast<std::uint16_t>(std::stoi(servers.at(port_key))),
                            transfer::parse_protocol(protocol),
                            remote.empty() ? remote_dir : remote,
                            local.path().string()};
        // The single sequence of commands, file after file.
        config.connections = 1;
        return config;
    }

    // vsftpd's servers.
    UploadConfig config(const std::string& protocol, std::string remote = "") {
        return config_for(protocol == "ftps" ? "ORVANE_TEST_FTPS_PORT" : "ORVANE_TEST_FTP_PORT",
                          protocol, std::move(remote));
    }

    static UploadRun upload(const UploadConfig& config) {
        UploadRun run;
        RecordingSink sink;
        ::testing::internal::CaptureStderr();
        run.result = upload_folder(config, sink);
        run.errors = ::testing::internal::GetCapturedStderr();
        // Byte events come and go with the machine's speed; the cancel tests
        // check them. Every other event is kept, in order.
        for (auto& event : sink.events()) {
            if (event.first != "upload-bytes") {
                run.events.push_back(std::move(event));
            }
        }
        return run;
    }

    static nlohmann::json payload(const UploadRun& run, std::size_t index) {
        return nlohmann::json::parse(run.events.at(index).second);
    }

    // The server's files below `root` (links listed as such) with their bytes.
    static std::map<std::string, std::string> tree_of(const fs::path& root) {
        std::map<std::string, std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            std::string name = fs::relative(entry.path(), root).generic_string();
            if (entry.is_symlink()) {
                found[name] = "<link>";
            } else if (entry.is_regular_file()) {
                found[name] = read_file(entry.path());
            }
        }
        return found;
    }
};

// One real server and protocol, with the replies of its own that the tests
// expect to see in error texts.
struct FtpServer {
    std::string name;
    std::string protocol;
    std::string port_key;
    std::string login_refused;  // the reply to a wrong password
    std::string store_refused;  // the reply to a STOR into a folder the user may not write; {}
                                // is the remote path
    bool stores_at_trailing_slash = false;  // "STOR /a/" makes the file "/a"
    bool chrooted = true;                   // "/" is the test user's home
};

std::ostream& operator<<(std::ostream& out, const FtpServer& server) {
    return out << server.name;
}

class FtpServers : public FtpServerTest, public ::testing::WithParamInterface<FtpServer> {
  protected:
    UploadConfig server_config(std::string remote = "") {
        return config_for(GetParam().port_key, GetParam().protocol, std::move(remote));
    }
    bool secure() const { return GetParam().protocol == "ftps"; }
    bool chrooted() const override { return GetParam().chrooted; }
};

// The kind of tree a web product ships: 47 files, among them a hidden file,
// blanks and a non-ASCII letter in names, an empty file, a binary file and
// links (which are not followed and not sent).
TEST_P(FtpServers, UploadsATreeByteForByte) {
    std::string binary(70'000, '\0');
    std::mt19937 random(42);
    for (char& c : binary) {
        c = static_cast<char>(random());
    }
    std::map<std::string, std::string> files = {
        {"index.html", "<html>hello</html>"},
        {".htaccess", "Options -Indexes\n"},
        {"css/site.css", "body { margin: 0 }"},
        {"js/caffè.js", "const drink = 'caffè';\n"},
        {"assets/img/logo.bin", binary},
        {"assets/empty.txt", ""},
        {"my docs/read me.txt", "blanks in names"},
    };
    for (int i = 0; files.size() < 47; ++i) {
        files[fmt::format("modules/m{}/part {}.php", i % 5, i)] = fmt::format(
            "<?php // part {} ?>\n{}", i, std::string(static_cast<std::size_t>(i) * 97, 'x'));
    }
    for (const auto& [name, contents] : files) {
        local.write(name, contents);
    }
    fs::create_symlink(local.path() / "index.html", local.path() / "link.html");
    fs::create_directory_symlink(local.path() / "css", local.path() / "css-link");

    auto run = upload(server_config(remote_dir + "/"));
    ASSERT_TRUE(run.result.has_value()) << run.result.error().text;
    EXPECT_EQ(run.errors, "");
    ASSERT_EQ(run.events.size(), files.size() + 1);
    std::set<std::string> reported;
    std::size_t bytes_total = 0;
    for (const auto& [name, contents] : files) {
        bytes_total += contents.size();
    }
    std::size_t bytes_done = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string filename = payload(run, i).value("filename", "");
        reported.insert(filename);
        bytes_done += files.count(filename) != 0 ? files.at(filename).size() : 0;
        EXPECT_EQ(run.events[i],
                  (std::pair<std::string, std::string>{
                      "upload-progress",
                      fmt::format(R"({{"current":{},"total":{},"filename":{},"status":"success",)"
                                  R"("bytes_done":{},"bytes_total":{}}})",
                                  i + 1, files.size(), nlohmann::json(filename).dump(), bytes_done,
                                  bytes_total)}));
    }
    EXPECT_EQ(reported.size(), files.size());
    // The trailing slash of remote_path comes back unchanged.
    EXPECT_EQ(run.events.back(),
              (std::pair<std::string, std::string>{
                  "upload-complete", fmt::format(R"({{"total_files":{},"remote_path":"{}/"}})",
                                                 files.size(), remote_dir)}));
    EXPECT_EQ(tree_of(server_path(remote_dir)), files);
}

TEST_P(FtpServers, RefusedFileIsOneErrorAndTheRunCompletes) {
    local.write("a.txt", "first");
    local.write("locked/b.txt", "second");
    local.write("c.txt", "third");
    // A folder the test user may not write into.
    fs::create_directories(server_path(remote_dir + "/locked"));
    ::chown(server_path(remote_dir).c_str(), 0, 0);
    ::chmod(server_path(remote_dir + "/locked").c_str(), 0755);
    fs::permissions(server_path(remote_dir), fs::perms::all);  // the user may write the top

    auto run = upload(server_config());
    ASSERT_TRUE(run.result.has_value()) << run.result.error().text;
    // The server's own refusal is the file's error, also where the refusal
    // closes the passive port before the data connection is made (ProFTPD).
    EXPECT_EQ(run.errors, fmt::format("Upload error for locked/b.txt: Invalid response: {}\n",
                                      fmt::format(fmt::runtime(GetParam().store_refused),
                                                  remote_dir + "/locked/b.txt")));
    ASSERT_EQ(run.events.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) {
        auto p = payload(run, i);
        EXPECT_EQ(p["current"], i + 1);
        const bool refused = p["filename"] == "locked/b.txt";
        EXPECT_EQ(p["status"], refused ? "error" : "success");
        // The page shows the server's reason beside the failed file.
        EXPECT_EQ(p.value("message", ""),
                  refused
                      ? "Invalid response: " + fmt::format(fmt::runtime(GetParam().store_refused),
                                                           remote_dir + "/locked/b.txt")
                      : "");
        // ... and explains it: the server's 550 or 553 to a folder it may not write.
        EXPECT_EQ(p.value("kind", ""), refused ? "permission_denied" : "") << p.dump();
    }
    EXPECT_EQ(payload(run, 3)["total_files"], 3);
    EXPECT_EQ(read_file(server_path(remote_dir + "/a.txt")), "first");
    EXPECT_EQ(read_file(server_path(remote_dir + "/c.txt")), "third");
}

// A file the user may not read fails alone: the files around it arrive, the
// run completes and names it. Root reads any file, so the upload runs as
// "nobody" then (plain FTP, so no certificate file has to be readable).
TEST_P(FtpServers, UnreadableLocalFileIsThatFilesErrorAndTheRunGoesOn) {
    if (secure()) {
        GTEST_SKIP() << "the local side is the same over FTPS; covered by the plain FTP cases";
    }
    local.write("a.txt", "first");
    local.write("secret.php", "<?php");
    local.write("z/c.txt", "third");
    fs::create_symlink(local.path() / "gone.css", local.path() / "old.css");
    fs::permissions(local.path(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
    for (const char* name : {"a.txt", "z/c.txt"}) {
        fs::permissions(local.path() / name, fs::perms::owner_read | fs::perms::owner_write |
                                                 fs::perms::others_read | fs::perms::group_read);
    }
    fs::permissions(local.path() / "z",
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(local.path() / "secret.php", fs::perms::none);

    const UploadConfig request = server_config();
    auto printed = testing_support::run_without_privileges([&] {
        RecordingSink sink;
        auto result = upload_folder(request, sink);
        nlohmann::json out;
        out["result"] = result ? "ok" : result.error().text;
        out["events"] = nlohmann::json::array();
        for (const auto& [name, payload_text] : sink.events()) {
            out["events"].push_back({name, nlohmann::json::parse(payload_text)});
        }
        return out.dump();
    });
    ASSERT_TRUE(printed.has_value()) << "the unprivileged upload did not end normally";
    auto run = nlohmann::json::parse(*printed);
    ASSERT_EQ(run["result"], "ok");
    ASSERT_EQ(run["events"].size(), 4u) << run;
    std::map<std::string, nlohmann::json> by_name;
    for (std::size_t i = 0; i < 3; ++i) {
        by_name[run["events"][i][1]["filename"]] = run["events"][i][1];
    }
    const std::string denied = "Permission denied (os error 13)";
    EXPECT_EQ(by_name["secret.php"]["status"], "error");
    EXPECT_EQ(by_name["secret.php"]["message"], denied);
    EXPECT_EQ(by_name["a.txt"]["status"], "success");
    EXPECT_EQ(by_name["z/c.txt"]["status"], "success");
    const nlohmann::json complete = run["events"][3][1];
    EXPECT_EQ(run["events"][3][0], "upload-complete");
    EXPECT_EQ(complete["total_files"], 3);
    std::set<std::string> unreadable;
    for (const auto& entry : complete["unreadable"]) {
        unreadable.insert(entry["name"].get<std::string>() + " " +
                          entry["kind"].get<std::string>() + " " +
                          entry["reason"].get<std::string>());
    }
    EXPECT_EQ(unreadable,
              (std::set<std::string>{"secret.php file " + denied,
                                     "old.css link No such file or directory (os error 2)"}));
    EXPECT_EQ(read_file(server_path(remote_dir + "/a.txt")), "first");
    EXPECT_EQ(read_file(server_path(remote_dir + "/z/c.txt")), "third");
    EXPECT_FALSE(fs::exists(server_path(remote_dir + "/secret.php")));
}

TEST_P(FtpServers, BigFileIsStreamedWhole) {
    std::string contents(9 * 1024 * 1024 + 7, '\0');
    std::mt19937 random(7);
    for (char& c : contents) {
        c = static_cast<char>(random());
    }
    local.write("big.bin", contents);
    auto run = upload(server_config());
    ASSERT_TRUE(run.result.has_value()) << run.result.error().text;
    EXPECT_EQ(payload(run, 0)["status"], "success");
    EXPECT_TRUE(read_file(server_path(remote_dir + "/big.bin")) == contents);
}

TEST_P(FtpServers, WrongPasswordEndsBeforeAnyEvent) {
    local.write("a.txt", "a");
    auto wrong = server_config();
    wrong.password += "-wrong";
    auto run = upload(wrong);
    ASSERT_FALSE(run.result.has_value());
    EXPECT_EQ(run.result.error().text,
              "Login fallito: Invalid response: " + GetParam().login_refused);
    EXPECT_EQ(run.result.error().error_kind(), ErrorKind::wrong_password);
    EXPECT_TRUE(run.events.empty());
    EXPECT_THAT(run.result.error().text, ::testing::Not(HasSubstr(wrong.password)));
}

TEST_P(FtpServers, EmptyOrMissingLocalFolder) {
    for (std::string path : {local.path().string(), local.path().string() + "/missing"}) {
        SCOPED_TRACE(path);
        auto request = server_config();
        request.local_path = path;
        auto run = upload(request);
        ASSERT_TRUE(run.result.has_value()) << run.result.error().text;
        EXPECT_EQ(run.events,
                  (std::vector<std::pair<std::string, std::string>>{
                      {"upload-complete",
                       fmt::format(R"({{"total_files":0,"remote_path":"{}"}})", remote_dir)}}));
    }
}

TEST_P(FtpServers, LocalPathNamingAFile) {
    auto request = server_config();
    request.local_path = local.write("single.txt", "x").string();
    auto run = upload(request);
    ASSERT_TRUE(run.result.has_value());
    // The file maps to "<remote_path>/": vsftpd and Pure-FTPd cannot create
    // that, ProFTPD stores the file as "<remote_path>".
    ASSERT_EQ(run.events.size(), 2u);
    EXPECT_EQ(payload(run, 0)["filename"], "");
    if (GetParam().stores_at_trailing_slash) {
        EXPECT_EQ(payload(run, 0)["status"], "success");
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(read_file(server_path(remote_dir)), "x");
    } else {
        EXPECT_EQ(payload(run, 0)["status"], "error");
        EXPECT_THAT(run.errors, StartsWith("Upload error for : Invalid response: [5"));
        EXPECT_FALSE(fs::exists(server_path(remote_dir)));
    }
}

TEST_P(FtpServers, FolderChainTranscript) {
    fs::create_directories(server_path(remote_dir + "/exists"));
    give_to_test_user(remote_dir);
    give_to_test_user(remote_dir + "/exists");
    std::vector<std::string> sent;
    FtpOptions options;
    options.on_command = [&](std::string_view line) { sent.emplace_back(line); };
    auto request = server_config();
    auto session = open_ftp_session(login_of(request), secure(), true, options);
    ASSERT_TRUE(session.has_value()) << session.error().text;
    session->ensure_remote_dirs({remote_dir, remote_dir + "/exists", remote_dir + "/new"});
    session->close_session();

    std::vector<std::string> expected;
    if (secure()) {
        expected = {"AUTH TLS", "PBSZ 0", "PROT P"};
    }
    for (std::string line :
         {"USER " + request.username, std::string("PASS ****"), std::string("TYPE I"),
          "CWD " + remote_dir, "CWD " + remote_dir + "/exists", "CWD " + remote_dir + "/new",
          "MKD " + remote_dir + "/new", std::string("CWD /"), std::string("QUIT")}) {
        expected.push_back(line);
    }
    EXPECT_EQ(sent, expected);
    EXPECT_TRUE(fs::is_directory(server_path(remote_dir + "/new")));
}

// Files stored back to back (a connection of a parallel run): each size
// check carries the next file's PASV in the same write, and the server must
// answer both in order. A check of a missing file, a size that differs and
// folder steps between files are mixed in: every reply still lands with its
// own command, and after folder steps the check goes alone again.
TEST_P(FtpServers, BackToBackStoresSendPassiveWithEachSizeCheck) {
    fs::create_directories(server_path(remote_dir));
    give_to_test_user(remote_dir);
    local.write("a.txt", "alpha");
    local.write("b.txt", std::string(300'000, 'b'));
    local.write("c.txt", "gamma");
    std::vector<std::string> sent;
    FtpOptions options;
    options.on_command = [&](std::string_view line) { sent.emplace_back(line); };
    auto session = open_ftp_session(login_of(server_config()), secure(), true, options);
    ASSERT_TRUE(session.has_value()) << session.error().text;
    auto store = [&](const std::string& name) {
        auto file = LocalFile::open(local.path().string(), {name});
        ASSERT_TRUE(file.has_value());
        auto stored = session->store_file(remote_dir + "/" + name, *file);
        ASSERT_TRUE(stored.has_value()) << stored.error().text;
    };
    const std::string a = remote_dir + "/a.txt";
    const std::string b = remote_dir + "/b.txt";
    const std::string c = remote_dir + "/c.txt";
    const std::string missing = remote_dir + "/missing.txt";
    sent.clear();

    store("a.txt");
    EXPECT_EQ(session->check_stored_size(a, "a.txt", 5), std::nullopt);
    EXPECT_EQ(session->check_stored_size(missing, "missing.txt", 1), std::nullopt);
    store("b.txt");
    EXPECT_EQ(session->check_stored_size(b, "b.txt", 7),
              "Size mismatch for b.txt: local=7 remote=300000");
    EXPECT_FALSE(session->connection_loss().has_value());
    session->ensure_remote_dirs({remote_dir});
    store("c.txt");
    EXPECT_EQ(session->check_stored_size(c, "c.txt", 5), std::nullopt);
    EXPECT_EQ(session->quit(), std::nullopt);

    EXPECT_THAT(sent, ElementsAre("PASV", "STOR " + a, "SIZE " + a, "PASV", "SIZE " + missing,
                                  "PASV", "STOR " + b, "SIZE " + b, "PASV", "CWD " + remote_dir,
                                  "CWD /", "PASV", "STOR " + c, "SIZE " + c, "QUIT"));
    EXPECT_EQ(tree_of(server_path(remote_dir)),
              (std::map<std::string, std::string>{
                  {"a.txt", "alpha"}, {"b.txt", std::string(300'000, 'b')}, {"c.txt", "gamma"}}));
}

TEST_P(FtpServers, LineBreakInAFileNameFailsThatFileOnly) {
    local.write("bad\nname.txt", "x");
    local.write("good.txt", "y");
    auto run = upload(server_config());
    ASSERT_TRUE(run.result.has_value());
    EXPECT_EQ(run.errors,
              "Upload error for bad\\nname.txt: Invalid argument: the remote path "
              "contains a line break or NUL\n");
    EXPECT_EQ(tree_of(server_path(remote_dir)),
              (std::map<std::string, std::string>{{"good.txt", "y"}}));
}

// The certificate names 127.0.0.1 too, so an address works as the host.
TEST_P(FtpServers, AddressLiteralAsTheHost) {
    auto request = server_config();
    request.host = "127.0.0.1";
    local.write("a.txt", "a");
    auto run = upload(request);
    ASSERT_TRUE(run.result.has_value()) << run.result.error().text;
    EXPECT_EQ(payload(run, 0)["status"], "success");
    EXPECT_EQ(read_file(server_path(remote_dir + "/a.txt")), "a");
}

const FtpServer kVsftpdFtp{"vsftpd_ftp", "ftp", "ORVANE_TEST_FTP_PORT",
                           "[530] 530 Login incorrect.", "[553] 553 Could not create file."};
const FtpServer kProftpdFtp{"proftpd_ftp",
                            "ftp",
                            "ORVANE_TEST_PROFTPD_FTP_PORT",
                            "[530] 530 Login incorrect.",
                            "[550] 550 {}: Permission denied",
                            true};
const FtpServer kPureftpdFtp{"pureftpd_ftp", "ftp", "ORVANE_TEST_PUREFTPD_FTP_PORT",
                             "[530] 530 Login authentication failed",
                             "[553] 553 Can't open that file: Permission denied"};
// GNU inetutils ftpd writes its 150 and 226 without TCP_NODELAY: each file
// waits for a delayed ACK (44 ms) unless the client acknowledges at once.
const FtpServer kInetutilsFtp{"inetutils_ftp",
                              "ftp",
                              "ORVANE_TEST_INETUTILS_FTP_PORT",
                              "[530] 530 Login incorrect.",
                              "[553] 553 {}: Permission denied.",
                              false,
                              false};

FtpServer secured(FtpServer server, std::string name, std::string port_key) {
    server.name = std::move(name);
    server.protocol = "ftps";
    server.port_key = std::move(port_key);
    return server;
}

INSTANTIATE_TEST_SUITE_P(
    Servers, FtpServers,
    ::testing::Values(
        kVsftpdFtp, secured(kVsftpdFtp, "vsftpd_ftps", "ORVANE_TEST_FTPS_PORT"), kProftpdFtp,
        secured(kProftpdFtp, "proftpd_ftps", "ORVANE_TEST_PROFTPD_FTPS_PORT"),
        secured(kProftpdFtp, "proftpd_ftps_tls12_only", "ORVANE_TEST_PROFTPD_FTPS_TLS12_PORT"),
        kPureftpdFtp, secured(kPureftpdFtp, "pureftpd_ftps", "ORVANE_TEST_PUREFTPD_FTPS_PORT"),
        kInetutilsFtp),
    [](const ::testing::TestParamInfo<FtpServer>& info) { return info.param.name; });

// A name outside ASCII, sent after an ASCII one, in each character set to
// servers that answer FEAT and OPTS UTF8 ON in their own ways. Nothing is
// asked before the first such name; then, once, what the set needs: FEAT
// and OPTS UTF8 ON where FEAT lists UTF8 ("auto"), OPTS UTF8 ON whatever
// FEAT says ("utf-8"), nothing for Latin-1. The PASV sent ahead with the
// previous size check is dropped by the FEAT and asked again.
struct CharsetCase {
    std::string name;
    std::string port_key;
    NameCharset charset;
    std::vector<std::string> agreed;  // the commands sent before the name
    std::string on_disk;              // the name as the server stored it
    bool chrooted = true;
};

std::ostream& operator<<(std::ostream& out, const CharsetCase& c) {
    return out << c.name;
}

class FtpNameCharsets : public FtpServerTest, public ::testing::WithParamInterface<CharsetCase> {
  protected:
    bool chrooted() const override { return GetParam().chrooted; }
};

TEST_P(FtpNameCharsets, NamesGoInTheChosenSetAgreedOnceBeforeTheFirstThatNeedsIt) {
    const std::string utf8_name = "caff\xC3\xA8.txt";
    const std::string wire_name =
        GetParam().charset == NameCharset::latin1 ? "caff\xE8.txt" : utf8_name;
    fs::create_directories(server_path(remote_dir));
    give_to_test_user(remote_dir);
    local.write("a.txt", "alpha");
    local.write(utf8_name, "espresso");
    std::vector<std::string> sent;
    FtpOptions options;
    options.on_command = [&](std::string_view line) { sent.emplace_back(line); };
    UploadConfig request = config_for(GetParam().port_key, "ftp");
    options.charset = GetParam().charset;
    auto session = open_ftp_session(login_of(request), false, true, options);
    ASSERT_TRUE(session.has_value()) << session.error().text;
    sent.clear();
    for (const std::string& name : {std::string("a.txt"), utf8_name}) {
        auto file = LocalFile::open(local.path().string(), {name});
        ASSERT_TRUE(file.has_value());
        const std::string remote = remote_dir + "/" + name;
        auto stored = session->store_file(remote, *file);
        ASSERT_TRUE(stored.has_value()) << name << ": " << stored.error().text;
        EXPECT_EQ(session->check_stored_size(remote, name, file->bytes_read()), std::nullopt);
    }
    EXPECT_EQ(session->quit(), std::nullopt);

    std::vector<std::string> expected = {"PASV", "STOR " + remote_dir + "/a.txt",
                                         "SIZE " + remote_dir + "/a.txt", "PASV"};
    expected.insert(expected.end(), GetParam().agreed.begin(), GetParam().agreed.end());
    if (!GetParam().agreed.empty()) {
        expected.push_back("PASV");
    }
    for (std::string line :
         {"STOR " + remote_dir + "/" + wire_name, "SIZE " + remote_dir + "/" + wire_name,
          std::string("PASV"), std::string("QUIT")}) {
        expected.push_back(line);
    }
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(
        tree_of(server_path(remote_dir)),
        (std::map<std::string, std::string>{{"a.txt", "alpha"}, {GetParam().on_disk, "espresso"}}));
}

const std::vector<std::string> kFeat = {"FEAT"};
const std::vector<std::string> kFeatAndUtf8 = {"FEAT", "OPTS UTF8 ON"};
const std::vector<std::string> kUtf8 = {"OPTS UTF8 ON"};
const std::string kUtf8OnDisk = "caff\xC3\xA8.txt";
const std::string kLatin1OnDisk = "caff\xE8.txt";

INSTANTIATE_TEST_SUITE_P(
    Servers, FtpNameCharsets,
    ::testing::Values(
        // vsftpd and inetutils list no UTF8 and store the bytes as sent.
        CharsetCase{"vsftpd_auto", "ORVANE_TEST_FTP_PORT", NameCharset::automatic, kFeat,
                    kUtf8OnDisk},
        CharsetCase{"vsftpd_utf8", "ORVANE_TEST_FTP_PORT", NameCharset::utf8, kUtf8, kUtf8OnDisk},
        CharsetCase{
            "vsftpd_latin1", "ORVANE_TEST_FTP_PORT", NameCharset::latin1, {}, kLatin1OnDisk},
        CharsetCase{"inetutils_auto", "ORVANE_TEST_INETUTILS_FTP_PORT", NameCharset::automatic,
                    kFeat, kUtf8OnDisk, false},
        CharsetCase{"inetutils_latin1",
                    "ORVANE_TEST_INETUTILS_FTP_PORT",
                    NameCharset::latin1,
                    {},
                    kLatin1OnDisk,
                    false},
        // Pure-FTPd lists UTF8 and answers OPTS UTF8 ON with 504.
        CharsetCase{"pureftpd_auto", "ORVANE_TEST_PUREFTPD_FTP_PORT", NameCharset::automatic,
                    kFeatAndUtf8, kUtf8OnDisk},
        CharsetCase{"proftpd_auto", "ORVANE_TEST_PROFTPD_FTP_PORT", NameCharset::automatic,
                    kFeatAndUtf8, kUtf8OnDisk},
        // Reads names as Latin-1 and stores them as UTF-8 until OPTS UTF8 ON:
        // without it the UTF-8 name would land as "caffÃ¨.txt".
        CharsetCase{"proftpd_latin1_auto", "ORVANE_TEST_PROFTPD_LATIN1_FTP_PORT",
                    NameCharset::automatic, kFeatAndUtf8, kUtf8OnDisk},
        CharsetCase{"proftpd_latin1_latin1",
                    "ORVANE_TEST_PROFTPD_LATIN1_FTP_PORT",
                    NameCharset::latin1,
                    {},
                    kUtf8OnDisk}),
    [](const ::testing::TestParamInfo<CharsetCase>& info) { return info.param.name; });

// A name Latin-1 cannot carry fails that file alone, with a kind of its own,
// and nothing of it reaches the server.
TEST_F(FtpServerTest, NameLatin1CannotCarryFailsThatFileOnly) {
    local.write("a.txt", "a");
    local.write("caff\xC3\xA8.txt", "b");
    local.write("\xE5\x90\x8D.html", "c");
    auto request = config("ftp");
    request.charset = NameCharset::latin1;
    auto run = upload(request);
    ASSERT_TRUE(run.result.has_value()) << run.result.error().text;
    const std::string reason =
        "Invalid argument: the remote path has characters that Latin-1 cannot carry";
    EXPECT_EQ(run.errors, "Upload error for \xE5\x90\x8D.html: " + reason + "\n");
    ASSERT_EQ(run.events.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) {
        auto p = payload(run, i);
        const bool refused = p["filename"] == "\xE5\x90\x8D.html";
        EXPECT_EQ(p["status"], refused ? "error" : "success") << p.dump();
        EXPECT_EQ(p.value("message", ""), refused ? reason : "");
        EXPECT_EQ(p.value("kind", ""), refused ? "name_not_in_charset" : "");
    }
    EXPECT_EQ(tree_of(server_path(remote_dir)),
              (std::map<std::string, std::string>{{"a.txt", "a"}, {"caff\xE8.txt", "b"}}));
}

// ProFTPD logs how each connection was secured: with TLS 1.3 on offer, every
// data connection resumes the control connection's session.
TEST_F(FtpServerTest, ProftpdResumesEveryDataConnectionWithTls13) {
    const fs::path log = servers.at("ORVANE_TEST_PROFTPD_TLS_LOG");
    auto count = [&log](std::string_view text) {
        std::istringstream lines(read_file(log));
        std::size_t found = 0;
        for (std::string line; std::getline(lines, line);) {
            found += line.find(text) != std::string::npos ? 1 : 0;
        }
        return found;
    };
    const std::size_t tls13_before = count("TLSv1.3 connection accepted");
    const std::size_t resumed_before = count("client reused TLS session for data connection");
    const std::size_t refused_before = count("did not reuse TLS session");
    for (int i = 0; i < 6; ++i) {
        local.write(fmt::format("f{}.txt", i), std::to_string(i));
    }
    auto run = upload(config_for("ORVANE_TEST_PROFTPD_FTPS_PORT", "ftps"));
    ASSERT_TRUE(run.result.has_value()) << run.result.error().text;
    EXPECT_EQ(run.errors, "");
    EXPECT_GE(count("TLSv1.3 connection accepted"), tls13_before + 1);
    EXPECT_GE(count("client reused TLS session for data connection"), resumed_before + 6);
    EXPECT_EQ(count("did not reuse TLS session"), refused_before);
}

TEST_F(FtpServerTest, UntrustedCertificateFailsTheUpgrade) {
    // Only an unrelated self-signed certificate is trusted: the server's chain
    // leads nowhere.
    trust(servers.at("ORVANE_TEST_SELFSIGNED_CERT"));
    auto run = upload(config("ftps"));
    ASSERT_FALSE(run.result.has_value());
    EXPECT_THAT(run.result.error().text,
                StartsWith("Upgrade TLS fallito: Secure error: certificate verify failed: "));
    EXPECT_EQ(run.result.error().error_kind(), ErrorKind::certificate);
    EXPECT_TRUE(run.events.empty());
}

TEST_F(FtpServerTest, CertificateForAnotherNameFailsTheUpgrade) {
    auto request = config("ftps");
    request.port =
        static_cast<std::uint16_t>(std::stoi(servers.at("ORVANE_TEST_FTPS_OTHER_NAME_PORT")));
    auto run = upload(request);
    ASSERT_FALSE(run.result.has_value());
    EXPECT_EQ(run.result.error().text,
              "Upgrade TLS fallito: Secure error: certificate verify failed: hostname mismatch");
    EXPECT_EQ(run.result.error().error_kind(), ErrorKind::certificate);
}

TEST_F(FtpServerTest, FtpsAgainstAPlainServerIsRefusedAtAuthTls) {
    auto request = config("ftp");
    request.protocol = transfer::Protocol::ftps;
    auto run = upload(request);
    ASSERT_FALSE(run.result.has_value());
    EXPECT_THAT(run.result.error().text, StartsWith("Upgrade TLS fallito: Invalid response: [5"));
    // vsftpd answers AUTH TLS with 530: not a refused password.
    EXPECT_EQ(run.result.error().error_kind(), ErrorKind::unknown);
    EXPECT_TRUE(run.events.empty());
}

// linux-ftpd-ssl accepts AUTH TLS, then cannot load its certificate: it
// answers the handshake with an alert and then, in plain text, why. The
// user sees the server's reason, not only the alert's.
TEST_F(FtpServerTest, FailedHandshakeShowsTheServersOwnReply) {
    local.write("a.txt", "a");
    auto request = config_for("ORVANE_TEST_FTPD_SSL_PORT", "ftps", servers.at("ORVANE_TEST_HOME"));
    auto run = upload(request);
    ASSERT_FALSE(run.result.has_value());
    EXPECT_THAT(run.result.error().text,
                StartsWith("Upgrade TLS fallito: Invalid response: [421] 421 ftpd: SSL_accept"));
    EXPECT_THAT(run.result.error().text, HasSubstr("no shared cipher"));
    EXPECT_EQ(run.result.error().kind, Failure::Kind::tls);
    EXPECT_TRUE(run.events.empty());
}

}  // namespace
}  // namespace orvane::transfer
