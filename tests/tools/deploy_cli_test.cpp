// orvane-cli deploy, check and profiles list as a pipeline runs them, against
// the real servers (vsftpd for FTP and FTPS, sshd for SFTP): plain lines on a
// pipe, the live progress line on a pseudo-terminal, JSON lines; trust given
// up front; every exit status; SIGINT in the middle of a file; the password
// kept out of the process list and the output; saved profiles, their
// password from the profile or from the system's secret store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "secrets/secret_store.hpp"
#include "tests/private_secret_service.hpp"
#include "tests/real_servers/real_servers.hpp"
#include "tests/tools/running_cli.hpp"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A final newline adds no empty entry: "a\nb\n" and "a\nb" both give two lines, and an empty text
// gives none. Empty lines in the middle are kept. The tests that demand an exact number of lines
// rely on this, since a stray blank line then shows up in the count.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a newline runs to the end of the text. The start then becomes size +
        // 1, which ends the loop.
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// OpenSSL's fingerprint of a certificate file: "AB:CD:...".
std::string certificate_sha256(const std::string& pem) {
    // The tool prints a label, an equals sign and then the fingerprint, so what follows the first
    // '=' is kept. With no '=' in the output, find gives npos, npos + 1 wraps to 0, and the whole
    // text comes back.
    const std::string line =
        command_output(fmt::format("openssl x509 -noout -fingerprint -sha256 -in '{}'", pem));
    return line.substr(line.find('=') + 1);
}

// GoogleTest builds a new fixture object for each test, so the home and the local folder are fresh
// every time. A key or certificate recorded by one test is not carried into the next through them;
// within one test, successive runs share them, and several tests depend on that.
class DeployCli : public ::testing::Test {
  protected:
    // The members are built before this runs, so the test's own home is already in place when the
    // CA is trusted.
    void SetUp() override { trust_test_ca(); }

    // Members are initialised in the order they are declared. The user and the password are read
    // through this reference, so it has to stay above them.
    const TestServers& servers = TestServers::get();
    const std::string user = servers.value("ORVANE_TEST_USER");
    const std::string password = servers.value("ORVANE_TEST_PASSWORD");
    ScopedHome home;  // known_hosts, the profiles and the pinned certificates of its own
    TempDir local;

    // The environment of a run: the password in ORVANE_PASSWORD, the
    // configuration folder in the test's HOME, no secret store.
    std::vector<std::string> environment(bool with_password = true) const {
        // The order of the entries matters: tests overwrite entry 0 to give a wrong password and
        // entry 2 to name a working bus. Without a password, entry 0 is the bare name with no
        // equals sign, and the tests that use it expect a prompt, another source of the password,
        // or the "no password" error.
        return {with_password ? "ORVANE_PASSWORD=" + password : "ORVANE_PASSWORD",
                "XDG_CONFIG_HOME=" + (home.path() / ".config").string(),
                "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus", "TERM=xterm"};
    }

    // The address carries the user but not the password, so it can stand on a command line and be
    // compared with the printed text. SFTP gets the folder's path on the disk, while FTP and FTPS
    // get the path as the FTP server shows it.
    std::string url(const std::string& protocol, const RemoteFolder& remote) const {
        if (protocol == "sftp") {
            return fmt::format("sftp://{}@127.0.0.1:{}{}", user,
                               servers.value("ORVANE_TEST_SFTP_PORT"), remote.path().string());
        }
        // The certificate names localhost.
        return fmt::format(
            "{}://{}@{}:{}{}", protocol, user, protocol == "ftps" ? "localhost" : "127.0.0.1",
            servers.value(protocol == "ftps" ? "ORVANE_TEST_FTPS_PORT" : "ORVANE_TEST_FTP_PORT"),
            remote.ftp_path());
    }

    std::string host_key() const {
        return openssh_fingerprint(servers.value("ORVANE_TEST_SSH_HOST_KEY_PUB"));
    }

    void put_local(const std::string& name, const std::string& contents) const {
        write_file(local.path() / name, contents);
    }

    // A saved SFTP profile with no password of its own.
    nlohmann::json vault_profile(const RemoteFolder& base) const {
        // The id, host, port, user and protocol here are repeated in the key that
        // ProfilePasswordFromTheSecretStore stores its secret under, so a change to one needs the
        // same change in the other. The port is a number here, whereas the addresses use its text.
        return {{"id", "2"},           {"name", "vault"},
                {"host", "127.0.0.1"}, {"username", user},
                {"password", ""},      {"port", servers.port("ORVANE_TEST_SFTP_PORT")},
                {"protocol", "sftp"},  {"basePath", base.path().string()}};
    }

    // Saves `profiles` as the window does, through invoke.
    void save_profiles(const nlohmann::json& profiles,
                       const std::vector<std::string>& variables) const {
        // The profiles, which may hold a password, go in as the last argument of the runner and
        // not among the words of the command line.
        RunningCli save({"invoke", "save_profiles", "-"}, variables, Streams::pipes,
                        nlohmann::json{{"profiles", profiles}}.dump());
        // A failed ASSERT leaves this helper but not the test that called it, so the test goes on
        // and its later checks fail as well.
        ASSERT_EQ(save.finish(), 0) << save.out << save.err;
    }

    // This looks at what has been captured so far, so it belongs after finish() if the whole
    // output is to be covered.
    void expect_no_password(const RunningCli& run) const {
        EXPECT_THAT(run.out, Not(HasSubstr(password)));
        EXPECT_THAT(run.err, Not(HasSubstr(password)));
    }
};

TEST_F(DeployCli, PlainLinesForALogAndAnUpdateRun) {
    put_local("index.html", "<html></html>");
    put_local("css/site.css", "body{}");
    // The name has a space and the file lies in a subfolder, so the run also covers quoting in
    // names and the creation of folders.
    put_local("img/a b.txt", "x");
    RemoteFolder remote("cli-plain");
    const std::string to = url("ftp", remote);

    RunningCli first({"deploy", "--url", to, local.path().string()}, environment());
    ASSERT_EQ(first.finish(), 0) << first.out << first.err;
    const std::vector<std::string> lines = lines_of(first.out);
    // One line says where the files go, one describes the remote folder and one sums up. The
    // ASSERT also guards the indexing below.
    ASSERT_EQ(lines.size(), 3u) << first.out;
    EXPECT_EQ(lines[0], fmt::format("Deploying {} to {} (password from ORVANE_PASSWORD).",
                                    local.path().string(), to));
    EXPECT_EQ(lines[1], fmt::format("The folder is new on the server: {} (published at the end).",
                                    remote.ftp_path()));
    EXPECT_THAT(lines[2], AllOf(StartsWith("Done: 3 files in "), EndsWith(": 3 sent")));
    // A log gets whole lines: no cursor movement, no redrawn line.
    EXPECT_THAT(first.out, AllOf(Not(HasSubstr("\r")), Not(HasSubstr("\x1b"))));
    EXPECT_EQ(first.err, "");
    // Both sides map relative names to contents, so a missing file, an extra one and a changed
    // byte each break the equality.
    EXPECT_EQ(files_below(remote.path()), files_below(local.path()));
    expect_no_password(first);

    // The engine's update run: what changed and what is new goes, the rest stays.
    put_local("index.html", "<html>2</html>");
    // Of the four local files, index.html has changed (13 bytes became 14, so the size differs
    // too) and new.txt is new, which makes 2 sent. The stylesheet and the text file in img are as
    // they were, which makes 2 unchanged.
    put_local("new.txt", "new");
    RunningCli update({"deploy", "--update", "changed", "--url", to, local.path().string()},
                      environment());
    ASSERT_EQ(update.finish(), 0) << update.out << update.err;
    const std::vector<std::string> again = lines_of(update.out);
    ASSERT_EQ(again.size(), 3u) << update.out;
    EXPECT_EQ(again[1],
              fmt::format("The folder exists on the server: {} (only what changed, published "
                          "at the end).",
                          remote.ftp_path()));
    EXPECT_THAT(again[2],
                AllOf(StartsWith("Done: 4 files in "), EndsWith(": 2 sent, 2 unchanged")));
    EXPECT_EQ(files_below(remote.path()), files_below(local.path()));
}

// --charset reaches the engine: vsftpd stores a name's bytes as they come,
// so the name on its disk shows the character set it travelled in.
TEST_F(DeployCli, CharsetOfTheNamesOverFtp) {
    // The two escapes are the UTF-8 bytes of one accented letter. A hex escape takes every hex
    // digit that follows it, and it ends here because a dot comes next; a name going on with a
    // letter from a to f would need the literal split.
    put_local("caff\xC3\xA8.txt", "b");
    RemoteFolder as_utf8("cli-utf8");
    RemoteFolder as_latin1("cli-latin1");
    RunningCli automatic({"deploy", "--url", url("ftp", as_utf8), local.path().string()},
                         environment());
    ASSERT_EQ(automatic.finish(), 0) << automatic.out << automatic.err;
    RunningCli latin1(
        {"deploy", "--charset", "latin-1", "--url", url("ftp", as_latin1), local.path().string()},
        environment());
    ASSERT_EQ(latin1.finish(), 0) << latin1.out << latin1.err;
    EXPECT_EQ(files_below(as_utf8.path()),
              (std::map<std::string, std::string>{{"caff\xC3\xA8.txt", "b"}}));
    // The same letter is the single byte E8 in Latin-1, so the name on the disk is one byte
    // shorter than the local one.
    EXPECT_EQ(files_below(as_latin1.path()),
              (std::map<std::string, std::string>{{"caff\xE8.txt", "b"}}));
}

// The draws of a live progress line: each text after a "clear the line".
std::vector<std::string> progress_draws(const std::string& shown) {
    std::vector<std::string> draws;
    // The carriage return goes back to the first column and the escape sequence erases from there
    // to the end of the line.
    const std::string clear = "\r\x1b[K";
    for (std::size_t at = shown.find(clear); at != std::string::npos;
         at = shown.find(clear, at + 1)) {
        const std::size_t from = at + clear.size();
        // The text ends at the next control character. If none follows, end is npos and the length
        // is larger than the text, which substr cuts down to what is left.
        const std::size_t end = shown.find_first_of("\r\n\x1b", from);
        std::string text = shown.substr(from, end - from);
        // The draws start with a number of bytes, so the digit test drops other text that follows
        // a clear, such as an "Upload error for" line. The cast is needed because isdigit is
        // undefined for a negative char.
        if (!text.empty() && std::isdigit(static_cast<unsigned char>(text[0])) != 0) {
            draws.push_back(std::move(text));
        }
    }
    return draws;
}

// On a terminal: the password asked for and not echoed, one line redrawn in
// place that never wraps, the engine's own lines (FTP's "Upload error for")
// above it, the failed file listed at the end, exit status 5.
TEST_F(DeployCli, ProgressLineOnATerminal) {
    // 300 files of 1 KiB are about 0.29 MiB; with the 16 MiB file the total is shown as 16.3 MiB.
    // With big.bin and blocked.txt that makes 302 files, the figures the checks below expect.
    for (int i = 0; i < 300; ++i) {
        put_local(fmt::format("d/f{:03}.txt", i), std::string(1024, 'a'));
    }
    put_local("big.bin", std::string(std::size_t{16} << 20, 'b'));
    put_local("blocked.txt", "cannot go: a folder has its name on the server");
    RemoteFolder remote("cli-tty");
    // A folder already stands where the file should go, so exactly this one transfer fails while
    // the other 301 can succeed.
    remote.create("blocked.txt");

    RunningCli run({"deploy", "--url", url("ftp", remote), local.path().string()},
                   environment(false), Streams::terminal);
    const std::string prompt = fmt::format("Password for {}@127.0.0.1: ", user);
    // The password is typed once the prompt is the last thing on the screen. Sent earlier, it
    // could be echoed by the terminal before the program has turned echo off.
    ASSERT_TRUE(run.wait_for([&](const std::string& out) { return out.ends_with(prompt); }, 20s))
        << run.out;
    run.type(password + "\n");
    ASSERT_EQ(run.finish(), 5) << run.out;

    EXPECT_THAT(run.out, Not(HasSubstr(password))) << "the password was echoed";
    const std::vector<std::string> draws = progress_draws(run.out);
    ASSERT_FALSE(draws.empty()) << run.out;
    for (const std::string& draw : draws) {
        // The limit is strict, one column short of the full width. After a wrap, the carriage
        // return would go back to the start of the last row alone and leave the rest of the old
        // text above it. Bytes equal columns here because the line is plain ASCII.
        EXPECT_LT(draw.size(), std::size_t{RunningCli::kColumns}) << draw;
    }
    // The failed file counts as finished: the last draw reaches 302 of 302 and 100% with one
    // failure noted beside it.
    EXPECT_THAT(draws.back(),
                AllOf(StartsWith("16.3 MiB of 16.3 MiB (100%), 302 of 302 files (1 failed), "),
                      HasSubstr("/s, "), EndsWith(" left")));
    // The speed and the time left are optional as a pair, so "1.0 MiB of 16.3 MiB (6%), 40 of 302
    // files" fits without them. The pattern is anchored at both ends, so other output mixed into a
    // draw makes it fail.
    const std::regex line_shape(
        R"(^[0-9.]+ (B|KiB|MiB) of 16\.3 MiB \([0-9]+%\), ([0-9]+ of 302 files|[0-9]+ files? done)( \(1 failed\))?(, [0-9.]+ (B|KiB|MiB)/s, [0-9:]+ left)?$)");
    for (const std::string& draw : draws) {
        EXPECT_TRUE(std::regex_match(draw, line_shape)) << draw;
    }
    // The engine's line about the file starts a line of its own.
    const std::size_t diagnostic = run.out.find("Upload error for blocked.txt: ");
    // This has to stop the test when the text is absent, because the message below cuts the output
    // around this position and substr throws when its start lies past the end.
    ASSERT_NE(diagnostic, std::string::npos) << run.out;
    EXPECT_TRUE(run.out.substr(0, diagnostic).ends_with("\x1b[K") ||
                run.out.substr(0, diagnostic).ends_with("\n"))
        << run.out.substr(diagnostic > 80 ? diagnostic - 80 : 0, 160);
    // The program's newline reaches the pseudo-terminal's reader as a carriage return and a
    // newline, hence the \r\n. It also shows that the summary starts on a line of its own.
    EXPECT_THAT(run.out, HasSubstr("\r\nFinished with errors: 302 files in "));
    EXPECT_THAT(run.out, HasSubstr("\r\n  failed: blocked.txt: "));
    EXPECT_EQ(read_file(remote.path() / "big.bin").size(), std::size_t{16} << 20);
}

// FTPS with a certificate the trust store does not know: refused with its
// fingerprint, trusted when it is the one given, then pinned for the server.
TEST_F(DeployCli, CertificateTrustedUpFrontAndJsonLines) {
    put_local("index.html", "<html></html>");
    put_local("css/site.css", "body{}");
    RemoteFolder remote("cli-ftps");
    const std::string to = url("ftps", remote);
    std::vector<std::string> distrusting = environment();
    // OpenSSL takes its default trusted certificates from a file and from a folder, so both are
    // redirected. With one of them left alone, the CA could still be found there and the first run
    // would not be refused.
    distrusting.push_back("SSL_CERT_FILE=" + servers.value("ORVANE_TEST_SELFSIGNED_CERT"));
    distrusting.push_back("SSL_CERT_DIR=" + servers.value("ORVANE_TEST_EMPTY_CERT_DIR"));
    const std::string sha256 = certificate_sha256(servers.value("ORVANE_TEST_SERVER_CERT"));

    RunningCli refused({"deploy", "--url", to, local.path().string()}, distrusting);
    ASSERT_EQ(refused.finish(), 4) << refused.out << refused.err;
    EXPECT_THAT(refused.err, AllOf(StartsWith("orvane-cli: "),
                                   HasSubstr("The server's certificate (CN=localhost, issued by "),
                                   HasSubstr("--trust-certificate SHA256:" + sha256 + "\n")));
    // The refusal comes before anything is written on the server.
    EXPECT_TRUE(files_below(remote.path()).empty());

    RunningCli trusted({"deploy", "--json", "--trust-certificate", "SHA256:" + sha256, "--url", to,
                        local.path().string()},
                       distrusting);
    ASSERT_EQ(trusted.finish(), 0) << trusted.out << trusted.err;
    const std::vector<std::string> lines = lines_of(trusted.out);
    // Two files give two progress lines, then come the completion event and the result. The second
    // progress line is checked for being valid JSON and no further.
    ASSERT_EQ(lines.size(), 4u) << trusted.out;
    for (const std::string& line : lines) {
        EXPECT_TRUE(nlohmann::json::accept(line)) << line;
    }
    EXPECT_THAT(lines[0], StartsWith(R"({"event":"upload-progress","payload":{"current":1,)"));
    // Doubled braces stand for single ones in a fmt format string, even inside a raw literal; the
    // one lone pair takes the path.
    EXPECT_EQ(lines[2], fmt::format(R"({{"event":"upload-complete","payload":{{"total_files":2,)"
                                    R"("remote_path":"{}"}}}})",
                                    remote.ftp_path()));
    const auto result = nlohmann::json::parse(lines[3])["result"];
    EXPECT_EQ(result["status"], "done");
    EXPECT_EQ(result["exit_status"], 0);
    EXPECT_EQ(result["sent"], 2);
    EXPECT_EQ(files_below(remote.path()), files_below(local.path()));

    // Pinned: the next run needs no flag.
    RunningCli pinned({"check", "--url", to}, distrusting);
    // The environment still distrusts the CA and no fingerprint is given, so this success rests on
    // what the trusted run saved in the test's home.
    ASSERT_EQ(pinned.finish(), 0) << pinned.out << pinned.err;
    EXPECT_THAT(pinned.out,
                HasSubstr(fmt::format("Connected and logged in; the folder {} exists.\n",
                                      remote.ftp_path())));
}

// An SFTP host key never seen: refused with its fingerprint, refused when
// another one is given, recorded when it is the one given.
TEST_F(DeployCli, HostKeyTrustedOnlyWhenItIsTheOneGiven) {
    RemoteFolder remote("cli-key");
    const std::string to = url("sftp", remote);
    const std::string fingerprint = host_key();
    // This is the true fingerprint of another key, so it is well formed and the run is refused for
    // the mismatch, not for its syntax.
    const std::string other =
        openssh_fingerprint(servers.value("ORVANE_TEST_SSH_OTHER_HOST_KEY_PUB"));

    RunningCli unknown({"check", "--url", to}, environment());
    ASSERT_EQ(unknown.finish(), 4) << unknown.out << unknown.err;
    EXPECT_THAT(
        unknown.err,
        AllOf(HasSubstr("The server's host key ssh-ed25519 " + fingerprint + " is not known."),
              HasSubstr("trust it with --trust-host-key " + fingerprint + "\n")));

    RunningCli wrong({"check", "--json", "--url", to, "--trust-host-key", other}, environment());
    ASSERT_EQ(wrong.finish(), 4) << wrong.out << wrong.err;
    const auto result = nlohmann::json::parse(wrong.out)["result"];
    EXPECT_EQ(result["status"], "trust_refused");
    EXPECT_EQ(result["kind"], "host_key");
    EXPECT_EQ(result["host_key"]["fingerprint"], fingerprint);
    // The file may not exist at all, and the && then skips the read. An entry for a port other
    // than 22 carries the port in known_hosts, so the port's digits tell whether this server was
    // recorded.
    EXPECT_FALSE(fs::exists(home.known_hosts()) &&
                 read_file(home.known_hosts()).find(servers.value("ORVANE_TEST_SFTP_PORT")) !=
                     std::string::npos)
        << "a key that is not the one given was recorded";

    // The key is the right one this time, and the run that accepts it also records it for the
    // deploy below.
    RunningCli right({"check", "--url", to, "--trust-host-key", fingerprint}, environment());
    ASSERT_EQ(right.finish(), 0) << right.out << right.err;
    EXPECT_THAT(right.out,
                AllOf(HasSubstr("Trusted the host key ssh-ed25519 " + fingerprint),
                      HasSubstr(fmt::format("Connected and logged in; the folder {} does not "
                                            "exist yet.",
                                            remote.path().string()))));

    put_local("index.html", "<html></html>");
    // No trust option is given here: the deploy depends on the key recorded by the check just
    // before, so the two runs have to stay in this order.
    RunningCli deploy({"deploy", "--url", to, local.path().string()}, environment());
    ASSERT_EQ(deploy.finish(), 0) << deploy.out << deploy.err;
    EXPECT_EQ(files_below(remote.path()), files_below(local.path()));
}

// A port nothing listens on (bound once, then closed).
std::string closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which asks the kernel for a free one; getsockname
    // then tells which it chose.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    // The port is in network byte order. Without ntohs, port 8080 (0x1F90) would read as 36895
    // (0x901F) on a little-endian machine.
    return std::to_string(ntohs(address.sin_port));
}

TEST_F(DeployCli, EachFailureHasItsExitStatus) {
    put_local("index.html", "<html></html>");
    RemoteFolder remote("cli-exit");
    // Each row gives a command line, its environment, the expected exit status and a piece of the
    // error text. Here 2 stands for a command that cannot start as given and 3 for a connection or
    // login that fails.
    struct Case {
        std::string name;
        std::vector<std::string> words;
        std::vector<std::string> environment;
        int status;
        std::string message;
    };
    const std::string dir = local.path().string();
    std::vector<std::string> wrong_password = environment();
    // The wrong password contains the right one, so expect_no_password also notices when the wrong
    // one is printed.
    wrong_password[0] = "ORVANE_PASSWORD=not-" + password;
    for (const Case& c : std::vector<Case>{
             {"wrong FTP password",
              {"deploy", "--url", url("ftp", remote), dir},
              wrong_password,
              3,
              "orvane-cli: Login fallito: "},
             {"wrong SFTP password",
              {"deploy", "--url", url("sftp", remote), "--trust-host-key", host_key(), dir},
              wrong_password,
              3,
              "orvane-cli: Autenticazione fallita"},
             {"nothing listens",
              {"deploy", "--protocol", "ftp", "--host", "127.0.0.1", "--port", closed_port(),
               "--user", user, "--remote-path", "/", dir},
              environment(),
              3,
              "orvane-cli: Connessione fallita: "},
             {"plain FTP to a server that wants TLS",
              {"deploy", "--url",
               fmt::format("ftp://{}@127.0.0.1:{}/", user, servers.value("ORVANE_TEST_FTPS_PORT")),
               dir},
              environment(),
              3,
              "\nThe server logs in over TLS only: use ftps://, or --protocol ftps.\n"},
             {"unknown option",
              {"deploy", "--url", url("ftp", remote), "--bogus", dir},
              environment(),
              2,
              "orvane-cli: unknown option `--bogus`\nUsage: orvane-cli deploy"},
             {"no such folder",
              {"deploy", "--url", url("ftp", remote), "/nonexistent/site"},
              environment(),
              2,
              "orvane-cli: LOCAL_DIR `/nonexistent/site` is not a folder"},
             {"no password anywhere",
              {"deploy", "--url", url("ftp", remote), dir},
              environment(false),
              2,
              "orvane-cli: no password: set ORVANE_PASSWORD"},
             {"password file missing",
              {"deploy", "--url", url("ftp", remote), "--password-file", "/nonexistent/pw", dir},
              environment(false),
              2,
              "orvane-cli: --password-file /nonexistent/pw: No such file or directory (os error "
              "2)"},
             {"no such profile",
              {"deploy", "--profile", "nope", dir},
              environment(),
              2,
              "orvane-cli: no profile is named `nope` (orvane-cli profiles list shows them)"},
         }) {
        RunningCli run(c.words, c.environment);
        // EXPECT lets the remaining rows run after a failure, and the name says which row it was.
        EXPECT_EQ(run.finish(), c.status) << c.name << "\n" << run.out << run.err;
        EXPECT_THAT(run.err, HasSubstr(c.message)) << c.name;
        expect_no_password(run);
    }
    // Checked once after all the rows: none of the failures may have left a file in the folder.
    EXPECT_TRUE(files_below(remote.path()).empty());
}

// SIGINT in the middle of a large file: the run stops, the file is not left
// half-sent on the server, the status is 130. While it runs, neither its
// command line nor its environment shows the password.
class DeployCliSigint : public DeployCli, public ::testing::WithParamInterface<std::string> {};

// The protocol becomes the end of the test's name, so a new value may hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Protocols, DeployCliSigint, ::testing::Values("ftp", "sftp"),
                         [](const auto& info) { return info.param; });

TEST_P(DeployCliSigint, LeavesNoPartialFile) {
    // Sparse: read at memory speed, sent at the link's.
    {
        // The unnamed stream creates the file and closes it at the end of the statement, so
        // resize_file finds it there and grows it to 1 GiB.
        std::ofstream(local.path() / "big.bin");
        fs::resize_file(local.path() / "big.bin", std::uintmax_t{1} << 30);
    }
    RemoteFolder remote("cli-sigint");
    std::vector<std::string> words{"deploy", "--json", "--url", url(GetParam(), remote)};
    // FTP has no host key to trust, so the option is added for SFTP alone, before the local folder
    // that closes the command line.
    if (GetParam() == "sftp") {
        words.insert(words.end(), {"--trust-host-key", host_key()});
    }
    words.push_back(local.path().string());
    RunningCli run(words, environment());
    // A byte count in the output shows that the transfer is under way. A signal sent earlier could
    // arrive before the big file has begun, and the check for leftovers would prove nothing.
    ASSERT_TRUE(run.wait_for(
        [](const std::string& out) { return out.find("\"upload-bytes\"") != std::string::npos; },
        30s))
        << run.out << run.err;

    for (const char* file : {"cmdline", "environ"}) {
        const std::string shown = read_file(fmt::format("/proc/{}/{}", run.pid(), file));
        // An empty text contains no password either, so a failed read would let the next check
        // pass unnoticed. The process has to be alive for these files to be readable, which is why
        // they are read before the signal.
        EXPECT_FALSE(shown.empty()) << file;
        EXPECT_EQ(shown.find(password), std::string::npos) << "/proc/<pid>/" << file;
    }
    ASSERT_EQ(::kill(run.pid(), SIGINT), 0);
    ASSERT_EQ(run.finish(30s), 130) << run.out << run.err;
    const std::vector<std::string> lines = lines_of(run.out);
    // The size is unsigned, so with fewer than two lines size() - 2 would wrap around and index
    // far outside the vector.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_THAT(lines[lines.size() - 2], StartsWith(R"({"event":"upload-cancelled","payload":)"));
    const auto result = nlohmann::json::parse(lines.back())["result"];
    EXPECT_EQ(result["status"], "cancelled");
    EXPECT_EQ(result["exit_status"], 130);
    EXPECT_EQ(result["kind"], "cancelled");
    // An interrupted upload has to clean up after itself: neither the target name nor a temporary
    // one may remain.
    EXPECT_TRUE(files_below(remote.path()).empty()) << "a partial file was left on the server";
    expect_no_password(run);
}

// A server that takes the connection and never says a word: SIGINT ends the
// check at once (its own limit is 15 s), with status 130.
TEST_F(DeployCli, SigintStopsACheckThatWaits) {
    // SOCK_CLOEXEC keeps the listening socket from being inherited by the program the test starts.
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The kernel completes connections for a listening socket without an accept, so the client
    // connects and then waits for a greeting that does not come.
    ASSERT_EQ(::listen(silent, 4), 0);
    socklen_t size = sizeof address;
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &size);

    RunningCli run({"check", "--protocol", "ftp", "--host", "127.0.0.1", "--port",
                    std::to_string(ntohs(address.sin_port)), "--user", user, "--remote-path", "/"},
                   environment());
    // Once this line is out the program is running the check. A signal sent right after the start
    // could end the process by its default action, with no "Cancelled." line.
    ASSERT_TRUE(run.wait_for(
        [](const std::string& out) { return out.find("Checking ftp://") != std::string::npos; },
        10s))
        << run.out << run.err;
    const auto stopped_at = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(run.pid(), SIGINT), 0);
    EXPECT_EQ(run.finish(10s), 130) << run.out << run.err;
    // Five seconds is well below the check's own 15 s limit, so a run that merely timed out does
    // not pass for one stopped by the signal.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 5s);
    EXPECT_THAT(run.out, EndsWith("Cancelled.\n"));
    ::close(silent);
}

// Profiles saved in the window: listed without their passwords, and deployed
// to with the profile's own password.
TEST_F(DeployCli, SavedProfiles) {
    RemoteFolder shop("cli-shop");
    RemoteFolder vault("cli-vault");
    // In nlohmann::json, a braced list whose elements are all pairs starting with a string becomes
    // an object, and other lists become arrays. The inner list is therefore a profile and the
    // outer one an array of two.
    save_profiles({{{"id", "1"},
                    {"name", "shop"},
                    {"host", "127.0.0.1"},
                    {"username", user},
                    {"password", password},
                    {"port", servers.port("ORVANE_TEST_FTP_PORT")},
                    {"protocol", "ftp"},
                    {"basePath", shop.ftp_path()}},
                   vault_profile(vault)},
                  environment(false));

    RunningCli listed({"profiles", "list"}, environment(false));
    ASSERT_EQ(listed.finish(), 0) << listed.err;
    // The names are padded to the longest, "vault" with 5 letters, and two spaces follow: "shop"
    // gets three spaces and "vault" two.
    EXPECT_EQ(listed.out,
              fmt::format("shop   ftp://{}@127.0.0.1:{}{}\nvault  sftp://{}@127.0.0.1:{}{}\n", user,
                          servers.value("ORVANE_TEST_FTP_PORT"), shop.ftp_path(), user,
                          servers.value("ORVANE_TEST_SFTP_PORT"), vault.path().string()));
    RunningCli as_json({"profiles", "list", "--json"}, environment(false));
    ASSERT_EQ(as_json.finish(), 0) << as_json.err;
    const std::vector<std::string> entries = lines_of(as_json.out);
    ASSERT_EQ(entries.size(), 2u) << as_json.out;
    const auto first = nlohmann::json::parse(entries[0]);
    EXPECT_EQ(first["name"], "shop");
    EXPECT_EQ(first["password_saved"], true);
    // The JSON form says whether a password is saved but has no field for the password itself. The
    // vault profile, saved with an empty one, reports false.
    EXPECT_FALSE(first.contains("password"));
    EXPECT_EQ(nlohmann::json::parse(entries[1])["password_saved"], false);
    expect_no_password(listed);
    expect_no_password(as_json);

    put_local("index.html", "<html></html>");
    // No password is in the environment, so the one saved in the profile has to be what logs in.
    RunningCli deploy({"deploy", "--profile", "shop", local.path().string()}, environment(false));
    ASSERT_EQ(deploy.finish(), 0) << deploy.out << deploy.err;
    EXPECT_THAT(deploy.out, HasSubstr("(password from the profile)."));
    EXPECT_EQ(files_below(shop.path()), files_below(local.path()));

    // The option replaces the profile's base path while the server, the user and the password
    // still come from the profile. The subfolder does not exist yet and is created by the run.
    RunningCli elsewhere({"deploy", "--profile", "shop", "--remote-path", shop.ftp_path() + "/sub",
                          local.path().string()},
                         environment(false));
    ASSERT_EQ(elsewhere.finish(), 0) << elsewhere.out << elsewhere.err;
    EXPECT_EQ(read_file(shop.path() / "sub/index.html"), "<html></html>");

    // No password in the profile, no secret store, no terminal: nothing to log in with.
    RunningCli without(
        {"deploy", "--profile", "vault", "--trust-host-key", host_key(), local.path().string()},
        environment(false));
    // The host key is given on the command line, so the missing password is what stops this run.
    // It counts as a usage error, status 2, and not as a failed login.
    EXPECT_EQ(without.finish(), 2) << without.out << without.err;
    EXPECT_THAT(without.err, HasSubstr("orvane-cli: no password: "));
}

// A profile whose password the system's secret store keeps (a Secret Service
// of the test's own).
TEST_F(DeployCli, ProfilePasswordFromTheSecretStore) {
    // Declared before the store, the service is destroyed after it, so it outlives the store that
    // the test opens.
    PrivateSecretService service;
    RemoteFolder vault("cli-keyring");
    auto store = secrets::open_system_secret_store();
    // The key has to agree with vault_profile field by field, from the id "2" to the protocol; the
    // run looks the password up from what the profile says.
    ASSERT_TRUE(store->store(
        secrets::SecretKey{"2", "127.0.0.1", servers.port("ORVANE_TEST_SFTP_PORT"), user, "sftp"},
        "Orvane test", secrets::SecretText(password)));
    std::vector<std::string> with_store = environment(false);
    // This replaces the bus address that leads nowhere. With no password in the environment or in
    // the profile, the store is the source left to the run.
    with_store[2] = "DBUS_SESSION_BUS_ADDRESS=" + service.bus();
    // The array is spelled out because a braced list with a single object in it can be taken as
    // that object, not as an array of one.
    save_profiles(nlohmann::json::array({vault_profile(vault)}), with_store);

    put_local("index.html", "<html></html>");
    RunningCli deploy(
        {"deploy", "--profile", "vault", "--trust-host-key", host_key(), local.path().string()},
        with_store);
    ASSERT_EQ(deploy.finish(), 0) << deploy.out << deploy.err;
    EXPECT_THAT(deploy.out, HasSubstr("(password from the secret store)."));
    EXPECT_EQ(files_below(vault.path()), files_below(local.path()));
    expect_no_password(deploy);
}

}  // namespace
}  // namespace orvane::testing
