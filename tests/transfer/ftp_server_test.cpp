// FTP and FTPS uploads against the real vsftpd test servers: plain FTP, FTPS
// with the throwaway CA (require_ssl_reuse on, so every data connection must
// resume the control connection's TLS session), and FTPS with a certificate
// for another name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>

#include <fmt/format.h>

#include "transfer/ftp_session.hpp"
#include "transfer/transfer_test_support.hpp"
#include "transfer/upload_job.hpp"

namespace orvane::transfer {
namespace {

namespace fs = std::filesystem;
using orvane::testing::read_file;
using orvane::testing::RecordingSink;
using orvane::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// What one upload leaves behind. A refused file still gives a `result` with a value and shows only
// in `events` and `errors`; in these tests `result` holds an error when the login or the TLS
// upgrade fails.
struct UploadRun {
    std::expected<void, std::string> result;
    std::vector<std::pair<std::string, std::string>> events;
    std::string errors;
};

// Runs uploads against the real servers and checks the outcome twice: through the events the
// client emits and by reading the server's folder straight from disk. The second check needs the
// servers' home on a file system this process can reach, with the right to change owners and modes
// there.
class VsftpdTest : public ::testing::Test {
  protected:
    std::map<std::string, std::string> servers = orvane::testing::test_servers();
    TempDir local;
    // Starts with "/", which `server_path` relies on; stays empty when the test is skipped.
    std::string remote_dir;

    void SetUp() override {
        // The skip leaves the test body out, but gtest still calls `TearDown`, so that has to cope
        // with an empty map too.
        if (servers.empty()) {
            GTEST_SKIP() << "ORVANE_TEST_SERVERS is not set: the real test servers are not running";
        }
        remote_dir = "/" + orvane::testing::unique_name("ftp");
        trust_test_ca();
    }

    void TearDown() override {
        // With no servers, `server_path` would throw: the home key is missing and `remote_dir` is
        // empty.
        if (!servers.empty()) {
            // The error code overload keeps a failed removal from throwing out of the teardown.
            std::error_code ignored;
            fs::remove_all(server_path(remote_dir), ignored);
        }
    }

    void trust_test_ca() { trust(servers.at("ORVANE_TEST_CA_FILE")); }
    // The variables hold for the whole process and outlast the test, so `SetUp` puts the test CA
    // back each time. Pointing the directory at an empty one keeps the system's own certificates
    // from vouching for a server.
    void trust(const std::string& file) {
        ::setenv("SSL_CERT_FILE", file.c_str(), 1);
        ::setenv("SSL_CERT_DIR", servers.at("ORVANE_TEST_EMPTY_CERT_DIR").c_str(), 1);
    }

    // Folders made directly on disk belong to this process; the server acts as the test user and
    // could not write into them otherwise. A failed ASSERT leaves only this helper, and the
    // calling test goes on.
    void give_to_test_user(const std::string& remote) const {
        const passwd* user = ::getpwnam(servers.at("ORVANE_TEST_USER").c_str());
        ASSERT_NE(user, nullptr);
        ASSERT_EQ(::chown(server_path(remote).c_str(), user->pw_uid, user->pw_gid), 0);
    }

    // Where a remote path lives on disk: "/" is the test user's home.
    fs::path server_path(const std::string& remote) const {
        // The leading slash has to go: joining an absolute path replaces the left side, so
        // "/home/u" / "/ftp1" would be "/ftp1" instead of "/home/u/ftp1".
        return fs::path(servers.at("ORVANE_TEST_HOME")) / remote.substr(1);
    }

    // An empty `remote` stands for `remote_dir`. The port is chosen from `protocol` here and now;
    // changing the protocol in the returned config later leaves the port as it was.
    UploadConfig config(const std::string& protocol, std::string remote = "") {
        std::string port_key =
            protocol == "ftps" ? "ORVANE_TEST_FTPS_PORT" : "ORVANE_TEST_FTP_PORT";
        return UploadConfig{"localhost",
                            servers.at("ORVANE_TEST_USER"),
                            servers.at("ORVANE_TEST_PASSWORD"),
                            static_cast<std::uint16_t>(std::stoi(servers.at(port_key))),
                            protocol,
                            remote.empty() ? remote_dir : remote,
                            local.path().string()};
    }

    static UploadRun upload(const UploadConfig& config) {
        UploadRun run;
        RecordingSink sink;
        ::testing::internal::CaptureStderr();
        // Stderr is captured around this call alone, so `errors` can be compared as a whole, down
        // to being empty.
        run.result = upload_folder(config, sink);
        run.errors = ::testing::internal::GetCapturedStderr();
        run.events = sink.events();
        return run;
    }

    // `at` throws on a missing event, which gtest reports as a failure of that test.
    static nlohmann::json payload(const UploadRun& run, std::size_t index) {
        return nlohmann::json::parse(run.events.at(index).second);
    }
};

// Each TEST_P below runs once per protocol, with `GetParam()` giving "ftp" or "ftps".
class VsftpdBothProtocols : public VsftpdTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(VsftpdBothProtocols, UploadsATreeByteForByte) {
    std::string binary(70'000, '\0');
    // The fixed seed gives the same bytes in every run. Among 70,000 of them, each value turns up
    // about 273 times, so NUL, CR and LF are there to expose a text mode transfer.
    std::mt19937 random(42);
    for (char& c : binary) {
        c = static_cast<char>(random());
    }
    std::map<std::string, std::string> files = {
        {"index.html", "<html>hello</html>"},
        {".htaccess", "Options -Indexes\n"},
        {"css/site.css", "body { margin: 0 }"},
        {"assets/img/logo.bin", binary},
        {"assets/empty.txt", ""},
        {"my docs/read me.txt", "blanks in names"},
    };
    for (const auto& [name, contents] : files) {
        local.write(name, contents);
    }
    // Neither link may be followed or counted: the totals below stay at the six real files.
    fs::create_symlink(local.path() / "index.html", local.path() / "link.html");
    fs::create_directory_symlink(local.path() / "css", local.path() / "css-link");

    auto run = upload(config(GetParam(), remote_dir + "/"));
    ASSERT_TRUE(run.result.has_value()) << run.result.error();
    EXPECT_EQ(run.errors, "");
    // One progress event per file and the closing one: 6 + 1 = 7.
    ASSERT_EQ(run.events.size(), files.size() + 1);
    std::set<std::string> reported;
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(run.events[i].first, "upload-progress");
        auto p = payload(run, i);
        EXPECT_EQ(p["current"], i + 1);
        EXPECT_EQ(p["total"], files.size());
        EXPECT_EQ(p["status"], "success") << p.dump();
        // The order of the files is left open; six distinct names over six events prove that none
        // is reported twice or left out.
        reported.insert(p["filename"].get<std::string>());
    }
    EXPECT_EQ(reported.size(), files.size());
    // The trailing slash of remote_path comes back unchanged.
    EXPECT_EQ(run.events.back(),
              (std::pair<std::string, std::string>{
                  "upload-complete", fmt::format(R"({{"total_files":{},"remote_path":"{}/"}})",
                                                 files.size(), remote_dir)}));
    for (const auto& [name, contents] : files) {
        EXPECT_EQ(read_file(server_path(remote_dir + "/" + name)), contents) << name;
    }
    // `symlink_status` looks at the entry itself, so even a dangling link on the server would be
    // noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(server_path(remote_dir + "/link.html"))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(server_path(remote_dir + "/css-link"))));
}

TEST_P(VsftpdBothProtocols, RefusedFileIsOneErrorAndTheRunCompletes) {
    local.write("a.txt", "first");
    local.write("locked/b.txt", "second");
    local.write("c.txt", "third");
    // A folder the test user may not write into.
    fs::create_directories(server_path(remote_dir + "/locked"));
    ::chown(server_path(remote_dir).c_str(), 0, 0);
    ::chmod(server_path(remote_dir + "/locked").c_str(), 0755);
    // The top folder now belongs to root, and mode 0777 lets the test user in as "others".
    // "locked" keeps 0755: it can be entered but not written, so the refusal comes at the file and
    // not at the folder.
    fs::permissions(server_path(remote_dir), fs::perms::all);  // the user may write the top

    auto run = upload(config(GetParam()));
    ASSERT_TRUE(run.result.has_value()) << run.result.error();
    EXPECT_EQ(
        run.errors,
        "Upload error for locked/b.txt: Invalid response: [553] 553 Could not create file.\n");
    ASSERT_EQ(run.events.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) {
        auto p = payload(run, i);
        EXPECT_EQ(p["current"], i + 1);
        // Picked by name, since the position of the refused file is not fixed.
        EXPECT_EQ(p["status"], p["filename"] == "locked/b.txt" ? "error" : "success");
    }
    // The total counts the refused file as well.
    EXPECT_EQ(payload(run, 3)["total_files"], 3);
    EXPECT_EQ(read_file(server_path(remote_dir + "/c.txt")), "third");
}

TEST_P(VsftpdBothProtocols, BigFileIsStreamedWhole) {
    // 9,437,191 bytes: the odd 7 at the end leave a short last block for any buffer whose size is
    // a power of two.
    std::string contents(9 * 1024 * 1024 + 7, '\0');
    std::mt19937 random(7);
    for (char& c : contents) {
        c = static_cast<char>(random());
    }
    local.write("big.bin", contents);
    auto run = upload(config(GetParam()));
    ASSERT_TRUE(run.result.has_value()) << run.result.error();
    EXPECT_EQ(payload(run, 0)["status"], "success");
    // A plain comparison, so that a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(read_file(server_path(remote_dir + "/big.bin")) == contents);
}

// The login fails before the first file is tried, so not even a closing event is emitted, and the
// error text must not give the password away.
TEST_P(VsftpdBothProtocols, WrongPasswordEndsBeforeAnyEvent) {
    local.write("a.txt", "a");
    auto wrong = config(GetParam());
    wrong.password += "-wrong";
    auto run = upload(wrong);
    ASSERT_FALSE(run.result.has_value());
    EXPECT_EQ(run.result.error(), "Login fallito: Invalid response: [530] 530 Login incorrect.");
    EXPECT_TRUE(run.events.empty());
    EXPECT_THAT(run.result.error(), ::testing::Not(HasSubstr(wrong.password)));
}

// Both cases count as a successful run over zero files, with the closing event as the only one.
TEST_P(VsftpdBothProtocols, EmptyOrMissingLocalFolder) {
    for (std::string path : {local.path().string(), local.path().string() + "/missing"}) {
        SCOPED_TRACE(path);
        auto request = config(GetParam());
        request.local_path = path;
        auto run = upload(request);
        ASSERT_TRUE(run.result.has_value()) << run.result.error();
        EXPECT_EQ(run.events,
                  (std::vector<std::pair<std::string, std::string>>{
                      {"upload-complete",
                       fmt::format(R"({{"total_files":0,"remote_path":"{}"}})", remote_dir)}}));
    }
}

TEST_P(VsftpdBothProtocols, LocalPathNamingAFile) {
    auto request = config(GetParam());
    request.local_path = local.write("single.txt", "x").string();
    auto run = upload(request);
    ASSERT_TRUE(run.result.has_value());
    // The file maps to "<remote_path>/", which the server cannot create.
    ASSERT_EQ(run.events.size(), 2u);
    // Relative to itself the file has an empty name, which is also why the error line below has
    // nothing between "for" and the colon.
    EXPECT_EQ(payload(run, 0)["filename"], "");
    EXPECT_EQ(payload(run, 0)["status"], "error");
    EXPECT_THAT(run.errors, StartsWith("Upload error for : Invalid response: [553]"));
}

TEST_P(VsftpdBothProtocols, FolderChainTranscript) {
    fs::create_directories(server_path(remote_dir + "/exists"));
    give_to_test_user(remote_dir);
    give_to_test_user(remote_dir + "/exists");
    std::vector<std::string> sent;
    FtpOptions options;
    // The view is copied into a string of its own. `sent` is captured by reference and has to
    // outlive the session that calls this.
    options.on_command = [&](std::string_view line) { sent.emplace_back(line); };
    auto request = config(GetParam());
    auto session = open_ftp_session(request, GetParam() == "ftps", true, options);
    ASSERT_TRUE(session.has_value()) << session.error();
    FtpTransferSession transfer(std::move(*session));
    // Each folder is tried with CWD, and MKD follows only where that fails. The first two exist
    // and cost one command each; "new" costs two. A final "CWD /" leads back to the root.
    transfer.ensure_remote_dirs({remote_dir, remote_dir + "/exists", remote_dir + "/new"});
    // Sends the QUIT that ends the expected list, so it has to come before the comparison.
    transfer.close_session();

    std::vector<std::string> expected;
    if (GetParam() == "ftps") {
        // These precede USER, so the credentials already travel encrypted. The hook sees the
        // password masked.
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

// Sent as it is, the line break would end the FTP command early and make the rest of the name a
// command of its own.
TEST_P(VsftpdBothProtocols, LineBreakInAFileNameFailsThatFileOnly) {
    local.write("bad\nname.txt", "x");
    local.write("good.txt", "y");
    auto run = upload(config(GetParam()));
    ASSERT_TRUE(run.result.has_value());
    EXPECT_EQ(run.errors,
              "Upload error for bad\\nname.txt: Invalid argument: the remote path "
              "contains a line break or NUL\n");
    EXPECT_EQ(read_file(server_path(remote_dir + "/good.txt")), "y");
    EXPECT_EQ(fs::directory_iterator(server_path(remote_dir)) == fs::directory_iterator(), false);
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(server_path(remote_dir))) {
        ++count;
    }
    // Only good.txt is there: no file under a cut-off name such as "bad" was created.
    EXPECT_EQ(count, 1u);
}

INSTANTIATE_TEST_SUITE_P(Protocols, VsftpdBothProtocols, ::testing::Values("ftp", "ftps"));

TEST_F(VsftpdTest, UntrustedCertificateFailsTheUpgrade) {
    // Only an unrelated self-signed certificate is trusted: the server's chain
    // leads nowhere.
    trust(servers.at("ORVANE_TEST_SELFSIGNED_CERT"));
    auto run = upload(config("ftps"));
    ASSERT_FALSE(run.result.has_value());
    EXPECT_THAT(run.result.error(),
                StartsWith("Upgrade TLS fallito: Secure error: certificate verify failed: "));
    EXPECT_TRUE(run.events.empty());
}

// The test CA from `SetUp` is still trusted, so the chain holds and the name alone makes the check
// fail.
TEST_F(VsftpdTest, CertificateForAnotherNameFailsTheUpgrade) {
    auto request = config("ftps");
    request.port =
        static_cast<std::uint16_t>(std::stoi(servers.at("ORVANE_TEST_FTPS_OTHER_NAME_PORT")));
    auto run = upload(request);
    ASSERT_FALSE(run.result.has_value());
    EXPECT_EQ(run.result.error(),
              "Upgrade TLS fallito: Secure error: certificate verify failed: hostname mismatch");
}

TEST_F(VsftpdTest, FtpsAgainstAPlainServerIsRefusedAtAuthTls) {
    // Built as "ftp" to get the plain server's port; only then is the protocol switched.
    auto request = config("ftp");
    request.protocol = "ftps";
    auto run = upload(request);
    ASSERT_FALSE(run.result.has_value());
    // Only the leading 5 of the reply code is fixed, so any permanent refusal will do.
    EXPECT_THAT(run.result.error(), StartsWith("Upgrade TLS fallito: Invalid response: [5"));
    EXPECT_TRUE(run.events.empty());
}

TEST_F(VsftpdTest, AddressLiteralIsCheckedAgainstTheCertificate) {
    auto request = config("ftps");
    request.host = "127.0.0.1";  // the certificate names IP:127.0.0.1
    local.write("a.txt", "a");
    auto run = upload(request);
    ASSERT_TRUE(run.result.has_value()) << run.result.error();
    EXPECT_EQ(payload(run, 0)["status"], "success");
}

}  // namespace
}  // namespace orvane::transfer
