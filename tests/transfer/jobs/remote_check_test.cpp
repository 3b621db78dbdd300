// check_remote_dir against the real vsftpd, ProFTPD and Pure-FTPd (FTP and
// FTPS), GNU inetutils ftpd (FTP) and sshd, dropbear and ProFTPD's mod_sftp (SFTP).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "tests/support/sftp_test_support.hpp"
#include "transfer/jobs/remote_check.hpp"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using transfer::check_remote_dir;
using transfer::UploadConfig;

// One real server and protocol, and the error its login refusal gives.
struct CheckServer {
    std::string name;
    std::string protocol;
    std::string port_key;
    std::string wrong_password_error;
    bool chrooted = true;  // shows the test user's home as "/"
};

std::ostream& operator<<(std::ostream& out, const CheckServer& server) {
    return out << server.name;
}

CheckServer ftp_server(std::string name, std::string protocol, std::string port_key,
                       const std::string& login_refused) {
    return {std::move(name), std::move(protocol), std::move(port_key),
            "Login fallito: Invalid response: " + login_refused};
}

const std::vector<CheckServer> kFtpServers = {
    ftp_server("vsftpd_ftp", "ftp", "ORVANE_TEST_FTP_PORT", "[530] 530 Login incorrect."),
    ftp_server("vsftpd_ftps", "ftps", "ORVANE_TEST_FTPS_PORT", "[530] 530 Login incorrect."),
    ftp_server("proftpd_ftp", "ftp", "ORVANE_TEST_PROFTPD_FTP_PORT", "[530] 530 Login incorrect."),
    ftp_server("proftpd_ftps", "ftps", "ORVANE_TEST_PROFTPD_FTPS_PORT",
               "[530] 530 Login incorrect."),
    ftp_server("pureftpd_ftp", "ftp", "ORVANE_TEST_PUREFTPD_FTP_PORT",
               "[530] 530 Login authentication failed"),
    ftp_server("pureftpd_ftps", "ftps", "ORVANE_TEST_PUREFTPD_FTPS_PORT",
               "[530] 530 Login authentication failed"),
    {"inetutils_ftp", "ftp", "ORVANE_TEST_INETUTILS_FTP_PORT",
     "Login fallito: Invalid response: [530] 530 Login incorrect.", false},
};

// The SFTP servers refuse a password alike: the text is libssh2's.
CheckServer sftp_server(std::string name, std::string port_key, bool chrooted) {
    return {std::move(name), "sftp", std::move(port_key),
            "Autenticazione fallita: [Session(-18)] Authentication failed (username/password)",
            chrooted};
}

const CheckServer kSshd = sftp_server("sshd", "ORVANE_TEST_SFTP_PORT", false);
const std::vector<CheckServer> kSftpServers = {
    kSshd,
    sftp_server("dropbear", "ORVANE_TEST_DROPBEAR_PORT", false),
    sftp_server("proftpd_sftp", "ORVANE_TEST_PROFTPD_SFTP_PORT", true),
};

std::string case_name(const ::testing::TestParamInfo<CheckServer>& info) {
    return info.param.name;
}

UploadConfig config_for(const CheckServer& server, const std::string& remote_path) {
    UploadConfig config = sftp_config(remote_path);
    config.protocol = transfer::parse_protocol(server.protocol);
    config.port = TestServers::get().port(server.port_key);
    if (server.protocol == "ftps") {
        config.host = "localhost";  // the name in the server's certificate
    }
    return config;
}

// The folder as the server names it: the chrooted servers show the test
// user's home as "/"; sshd, dropbear and the BSD ftpds name the real path.
std::string path_for(const CheckServer& server, const RemoteFolder& folder,
                     const std::string& below = "") {
    const std::string top = server.chrooted ? folder.ftp_path() : folder.path().string();
    return below.empty() ? top : top + "/" + below;
}

class RemoteCheck : public ::testing::TestWithParam<CheckServer> {
  protected:
    void SetUp() override {
        const TestServers& servers = TestServers::get();
        // FTPS trusts the throwaway CA only.
        ::setenv("SSL_CERT_FILE", servers.value("ORVANE_TEST_CA_FILE").c_str(), 1);
        ::setenv("SSL_CERT_DIR", servers.value("ORVANE_TEST_EMPTY_CERT_DIR").c_str(), 1);
    }

    ScopedHome home;
    RemoteFolder remote{"check"};
};

TEST_P(RemoteCheck, AnswersWhetherThePathExists) {
    const std::string protocol = GetParam().protocol;
    remote.create("site/sub");
    remote.put("site/index.html", "<html></html>");
    fs::create_directories(remote.path() / "private");
    fs::permissions(remote.path() / "private", fs::perms(0700));  // root's only

    struct Case {
        std::string below;
        bool exists;
    };
    const std::vector<Case> cases = {
        {"site", true},
        {"site/sub", true},
        {"site/missing", false},
        {"missing/deeper", false},
        // A file exists for SFTP; FTP cannot enter it.
        {"site/index.html", protocol == "sftp"},
        // A folder the user may not enter exists for SFTP; FTP cannot enter it.
        {"private", protocol == "sftp"},
    };
    for (const Case& c : cases) {
        auto answer =
            check_remote_dir(config_for(GetParam(), path_for(GetParam(), remote, c.below)));
        ASSERT_TRUE(answer) << c.below << ": " << answer.error().text;
        EXPECT_EQ(*answer, c.exists) << protocol << " " << c.below;
    }
}

TEST_P(RemoteCheck, WrongPasswordIsTheLoginError) {
    UploadConfig config = config_for(GetParam(), path_for(GetParam(), remote));
    config.password += "-wrong";

    auto answer = check_remote_dir(config);

    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, GetParam().wrong_password_error);
    EXPECT_EQ(answer.error().error_kind(), ErrorKind::wrong_password);
}

INSTANTIATE_TEST_SUITE_P(FtpServers, RemoteCheck, ::testing::ValuesIn(kFtpServers), case_name);
INSTANTIATE_TEST_SUITE_P(SftpServers, RemoteCheck, ::testing::ValuesIn(kSftpServers), case_name);

// The probe logs in, asks for the folder and says goodbye: no transfer type.
class RemoteCheckFtp : public RemoteCheck {};

TEST_P(RemoteCheckFtp, ExchangeHasNoTypeCommand) {
    remote.create();
    std::vector<std::string> sent;
    transfer::FtpOptions options;
    options.on_command = [&sent](std::string_view line) { sent.emplace_back(line); };
    const std::string user = TestServers::get().value("ORVANE_TEST_USER");

    auto answer = check_remote_dir(config_for(GetParam(), path_for(GetParam(), remote)),
                                   {.ftp = options, .sftp = {}});

    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_TRUE(*answer);
    std::vector<std::string> expected = {"USER " + user, "PASS ****",
                                         "CWD " + path_for(GetParam(), remote), "QUIT"};
    if (GetParam().protocol == "ftps") {
        expected.insert(expected.begin(), {"AUTH TLS", "PBSZ 0", "PROT P"});
    }
    EXPECT_EQ(sent, expected);
}

INSTANTIATE_TEST_SUITE_P(FtpServers, RemoteCheckFtp, ::testing::ValuesIn(kFtpServers), case_name);

// A folder with a name outside ASCII, stored in UTF-8 on the server, asked
// for in each character set. The ProFTPD that reads names as Latin-1 finds
// it when told OPTS UTF8 ON first ("auto") and when sent Latin-1; vsftpd
// stores bytes as sent, so Latin-1 asks for another folder. A name Latin-1
// cannot carry is never sent.
TEST(RemoteCheckNames, TheFolderIsAskedForInTheChosenCharset) {
    ::setenv("SSL_CERT_FILE", TestServers::get().value("ORVANE_TEST_CA_FILE").c_str(), 1);
    ScopedHome home;
    RemoteFolder remote{"check-names"};
    remote.create("caff\xC3\xA8");
    const CheckServer vsftpd = kFtpServers[0];
    const CheckServer latin1_proftpd{"proftpd_latin1", "ftp", "ORVANE_TEST_PROFTPD_LATIN1_FTP_PORT",
                                     ""};
    struct Case {
        const CheckServer& server;
        NameCharset charset;
        std::string below;
        std::optional<bool> exists;  // nothing: the check fails
    };
    const Case cases[] = {
        {latin1_proftpd, NameCharset::automatic, "caff\xC3\xA8", true},
        {latin1_proftpd, NameCharset::latin1, "caff\xC3\xA8", true},
        {vsftpd, NameCharset::automatic, "caff\xC3\xA8", true},
        {vsftpd, NameCharset::latin1, "caff\xC3\xA8", false},
        {vsftpd, NameCharset::latin1, "\xE5\x90\x8D", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server.name + " " + std::string(name_charset_key(c.charset)) + " " +
                     c.below);
        UploadConfig config = config_for(c.server, path_for(c.server, remote, c.below));
        config.charset = c.charset;
        auto answer = check_remote_dir(config);
        if (c.exists) {
            ASSERT_TRUE(answer) << answer.error().text;
            EXPECT_EQ(*answer, *c.exists);
        } else {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().error_kind(), ErrorKind::name_not_in_charset);
        }
    }
}

TEST(RemoteCheckAny, UnknownProtocolKeyIsRefusedWithoutConnecting) {
    for (const std::string key : {"FTPS", "Sftp", "sftp ", " ftp", "scp", ""}) {
        UploadConfig config = sftp_config("/");
        EXPECT_EQ(transfer::parse_protocol(key), std::nullopt) << '"' << key << '"';
        config.protocol = transfer::parse_protocol(key);
        config.port = 1;  // nothing listens there: any connection attempt would show
        auto answer = check_remote_dir(config);
        ASSERT_FALSE(answer) << '"' << key << '"';
        EXPECT_EQ(answer.error().text, "Protocollo non supportato.") << '"' << key << '"';
    }
}

// Nothing listens on port 1. A name with a blank is no host name: the
// resolver refuses it by itself, without asking a name server, so the answer
// is the same with DNS or without (with no route out, a well-formed unknown
// name gets "Temporary failure in name resolution" instead).
TEST(RemoteCheckAny, ClosedPortAndUnknownNameAreConnectionErrorsOfTheirKind) {
    struct Case {
        std::string protocol;
        std::string host;
        std::string text_start;
        std::string text_part;
        ErrorKind kind;
    };
    const std::vector<Case> cases = {
        {"ftp", "127.0.0.1", "Connessione fallita: ", "Connection refused (os error 111)",
         ErrorKind::connection_refused},
        {"ftps", "127.0.0.1", "Connessione fallita: ", "Connection refused (os error 111)",
         ErrorKind::connection_refused},
        {"sftp", "127.0.0.1", "Connessione fallita: ", "Connection refused (os error 111)",
         ErrorKind::connection_refused},
        {"ftp", "no such host.invalid", "Connessione fallita: ",
         "failed to lookup address information: ", ErrorKind::name_not_found},
        {"sftp", "no such host.invalid", "Impossibile risolvere l'indirizzo: ",
         "failed to lookup address information: ", ErrorKind::name_not_found},
    };
    for (const Case& c : cases) {
        UploadConfig config = sftp_config("/");
        config.protocol = transfer::parse_protocol(c.protocol);
        config.host = c.host;
        config.port = 1;
        auto answer = check_remote_dir(config);
        ASSERT_FALSE(answer) << c.protocol << " " << c.host;
        EXPECT_THAT(answer.error().text, ::testing::AllOf(::testing::StartsWith(c.text_start),
                                                          ::testing::HasSubstr(c.text_part)))
            << c.protocol << " " << c.host;
        EXPECT_EQ(answer.error().error_kind(), c.kind) << c.protocol << " " << c.host;
    }
}

// "Not there" and "could not tell" are different answers: only the server's
// own "no such folder" is false; a probe that fails in any other way is an
// error, so the page never uploads without the overwrite question.
class RemoteCheckProbeFailure : public RemoteCheck {};

// The server's session processes are stopped (it stops answering) or killed
// (the connection drops) after login, just before the probe, on every session.
// A silent server is asked once; a dropped connection is opened again and the
// path asked once more, and when that one drops too the answer is the error.
TEST_P(RemoteCheckProbeFailure, ServerThatStopsOrDiesDuringTheProbeIsAnError) {
    using namespace std::chrono_literals;
    const CheckServer& server = GetParam();
    const std::string& protocol = server.protocol;
    remote.create("site");
    const auto limit = 1500ms;
    transfer::FtpOptions ftp_options;
    ftp_options.wait_limit = limit;
    const transfer::SftpOptions sftp_options{.request_timeout = limit};
    const transfer::ReconnectPolicy quick{{50ms, 200ms}};

    for (const bool kill : {false, true}) {
        StoppedProcesses stopped;
        std::vector<int> found;
        int sessions = 0;
        auto interrupt = [&] {
            ++sessions;
            found = server_processes_of_connection(config_for(server, "/").port);
            if (kill) {
                for (int pid : found) {
                    ::kill(pid, SIGKILL);
                }
            } else {
                stopped.stop(found);
            }
        };

        auto answer =
            check_remote_dir(config_for(server, path_for(server, remote, "site")),
                             {.ftp = ftp_options, .sftp = sftp_options}, interrupt, quick);

        const char* how = kill ? "killed" : "stopped";
        ASSERT_FALSE(found.empty()) << protocol << " " << how << ": no server process found";
        ASSERT_FALSE(answer) << protocol << " " << how << ": answered " << *answer;
        EXPECT_THAT(answer.error().text,
                    ::testing::StartsWith("Verifica cartella remota fallita: "))
            << protocol << " " << how;
        // A server that stopped answering ran out the wait; one that died did not.
        EXPECT_EQ(answer.error().error_kind() == ErrorKind::timed_out, !kill)
            << protocol << " " << how << ": " << answer.error().text;
        EXPECT_EQ(sessions, kill ? 2 : 1) << protocol << " " << how;
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, RemoteCheckProbeFailure,
                         ::testing::Values(kFtpServers[0], kFtpServers[1], kSshd), case_name);

// Over SFTP the server says why a path cannot be seen: a path inside a folder
// the user may not enter is refused, which is not "missing".
TEST(RemoteCheckSftp, PermissionDeniedIsAnErrorAndMissingIsFalse) {
    ScopedHome home;
    RemoteFolder remote("denied");
    remote.create();
    fs::create_directories(remote.path() / "private" / "inner");
    fs::permissions(remote.path() / "private", fs::perms(0700));  // root's only

    auto denied = check_remote_dir(config_for(kSshd, (remote.path() / "private/inner").string()));
    ASSERT_FALSE(denied) << "answered " << *denied;
    EXPECT_THAT(denied.error().text,
                ::testing::AllOf(::testing::StartsWith("Verifica cartella remota fallita: "),
                                 ::testing::EndsWith("(permission denied)")));
    EXPECT_EQ(denied.error().error_kind(), ErrorKind::permission_denied);

    auto missing = check_remote_dir(config_for(kSshd, (remote.path() / "nothing").string()));
    ASSERT_TRUE(missing) << missing.error().text;
    EXPECT_FALSE(*missing);
}

}  // namespace
}  // namespace orvane::testing
