// Trust decisions the user makes, against the real servers through the
// dispatcher, as the page makes them: an FTPS certificate from a CA the trust
// store does not hold (vsftpd, ProFTPD, Pure-FTPd) refused with its details,
// then pinned and accepted on every connection, and another certificate on
// the same server refused; sshd's host key at first contact and after a
// change; a server that speaks the other protocol; the connection test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tests/real_servers/real_servers.hpp"
#include "tests/support/dispatch_support.hpp"
#include "tests/support/unanswering_listeners.hpp"
#include "transfer/jobs/connection_test.hpp"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// OpenSSL's own view of a certificate file's fingerprint: "AB:CD:...".
std::string openssl_sha256(const std::string& pem) {
    std::string line =
        command_output(fmt::format("openssl x509 -noout -fingerprint -sha256 -in '{}'", pem));
    // openssl prints "sha256 Fingerprint=AB:CD:...", and only what follows the "=" is kept.
    // Without a "=", find gives npos, npos + 1 wraps to 0 and the whole line comes back, so a
    // failed comparison shows what openssl said.
    return line.substr(line.find('=') + 1);
}

// "type base64" of a .pub file, without its comment.
std::string public_key_of(const std::string& pub) {
    std::string text = read_file(pub);
    // For "ssh-ed25519 AAAA... comment" the first blank is at index 11, so the search for the end
    // of the key starts at 12. It stops at the blank before the comment, or at the line end when
    // there is no comment.
    auto first_blank = text.find(' ');
    return text.substr(0, text.find_first_of(" \n", first_blank + 1));
}

// A fresh HOME and configuration folder for one test.
class TrustTest : public ::testing::Test {
  protected:
    // The fixture's members are built before SetUp runs, so home already has its path here.
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
        // Undoes what distrust_test_ca left behind in an earlier test: the variable belongs to the
        // whole process and TearDown does not restore it.
        trust_test_ca();
    }
    // Otherwise the variable would go on naming this test's folder for whatever runs next in the
    // process.
    void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }

    // Only an unrelated certificate is trusted: the test CA is unknown.
    void distrust_test_ca() {
        ::setenv("SSL_CERT_FILE", servers.value("ORVANE_TEST_SELFSIGNED_CERT").c_str(), 1);
    }

    // Calls `command` the way the page does and waits for its answer.
    commands::Answer call(const std::string& command, const json& args) {
        // Declared outside the dispatcher's block, so the box outlives the dispatcher and is read
        // only after the dispatcher has been destroyed.
        testing_support::AnswerBox box;
        {
            // Each call gets a dispatcher of its own. A trust decision made in one call therefore
            // cannot reach the next one through the dispatcher; the tests look for it in the files
            // under home.
            commands::Dispatcher dispatcher(sink);
            dispatcher.dispatch(command, args, box.responder());
            EXPECT_TRUE(box.wait_for_answer(60s)) << command << " gave no answer within 60 s";
        }
        // The expectation above does not end the test. A missing answer becomes a timeout failure
        // here, so callers can check the result as usual instead of reading an empty box.
        return box.count() > 0 ? box.first()
                               : commands::Answer(
                                     std::unexpected(Failure{Failure::Kind::timeout, "no answer"}));
    }
    // A refused connection is still an answer: it arrives as JSON with "ok" false and a "kind". An
    // error in place of JSON means the command itself failed, which is reported here, and the
    // caller gets a null value whose fields match nothing it expects.
    json test_connection(const transfer::UploadConfig& config) {
        auto answer = call("test_connection", command_arguments(config));
        EXPECT_TRUE(answer.has_value()) << answer.error().text;
        return answer ? json::parse(*answer) : json();
    }

    // Follows XDG_CONFIG_HOME as SetUp sets it; the two have to name the same .config folder.
    fs::path pins_file() const {
        return home.path() / ".config" / "Orvane" / "trusted_certificates.json";
    }

    const TestServers& servers = TestServers::get();
    ScopedHome home;
    // Shared by all calls of one test, so an empty event list at the end speaks for each command
    // run before it.
    testing_support::RecordingSink sink;
};

// ---- certificates ----

struct FtpsServer {
    // Becomes part of the test's name, where gtest takes only letters, digits and underscores;
    // hence "PureFTPd" without its hyphen.
    std::string name;
    // The TestServers setting that holds this server's port, not the port itself.
    std::string port_key;
};

// PrintToStringParamName prints the parameter through this operator to name each test.
std::ostream& operator<<(std::ostream& out, const FtpsServer& server) {
    return out << server.name;
}

class CertificateTrust : public TrustTest, public ::testing::WithParamInterface<FtpsServer> {
  protected:
    // server_config fills in the port of the default FTPS server; the parameter's server takes its
    // place, and the remaining fields stay the same for all three.
    transfer::UploadConfig ftps_config(const RemoteFolder& remote, const fs::path& local) {
        transfer::UploadConfig config = server_config("ftps", remote, local);
        config.port = servers.port(GetParam().port_key);
        return config;
    }
};

// Takes one server through three states: no pin, a pin that matches, and a pin of another
// certificate. The steps share the pins file in this test's home, so each one depends on those
// before it.
TEST_P(CertificateTrust, UnknownIssuerIsShownThenPinnedThenOnlyThatCertificatePasses) {
    distrust_test_ca();
    TempDir local;
    // Three files at three depths, so the upload has to create nested folders and send more than
    // one file under the pin.
    write_file(local.path() / "index.html", "<html></html>");
    write_file(local.path() / "css" / "site.css", "body {}");
    write_file(local.path() / "img" / "a" / "logo.svg", "<svg/>");
    RemoteFolder remote("pinned");
    const transfer::UploadConfig config = ftps_config(remote, local.path());
    // Computed by openssl from the certificate file, so the fingerprint in the answer is checked
    // against a source other than the application.
    const std::string server_sha256 = openssl_sha256(servers.value("ORVANE_TEST_SERVER_CERT"));

    // Refused, and the page gets what it needs to show the certificate.
    json refused = test_connection(config);
    EXPECT_EQ(refused["ok"], false);
    EXPECT_THAT(refused["error"].get<std::string>(),
                StartsWith("Upgrade TLS fallito: Secure error: certificate verify failed: "));
    EXPECT_EQ(refused["kind"], "certificate");
    const json& certificate = refused["certificate"];
    EXPECT_EQ(certificate["subject"], "CN=localhost");
    EXPECT_EQ(certificate["issuer"], "CN=Orvane Test CA");
    EXPECT_EQ(certificate["sha256"], server_sha256);
    // The name and the dates of this certificate are in order, so the issuer has to be the only
    // problem listed.
    EXPECT_EQ(certificate["problems"], json::array({"unknown_issuer"}));
    // With the year first and fields of fixed width, comparing two such strings as text also
    // compares them as times. The check of not_before against not_after below relies on this.
    const std::regex utc_time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
    EXPECT_TRUE(std::regex_match(certificate["not_before"].get<std::string>(), utc_time))
        << certificate.dump();
    EXPECT_LT(certificate["not_before"].get<std::string>(),
              certificate["not_after"].get<std::string>());
    // There is no pin to compare with yet, and asking about a certificate must not create one: the
    // pins file appears only after trust_certificate.
    EXPECT_FALSE(certificate.contains("pinned_sha256"));
    EXPECT_FALSE(fs::exists(pins_file()));

    // The user trusts it: pinned for this host:port, readable by the user only.
    auto pinned = call("trust_certificate",
                       {{"host", config.host}, {"port", config.port}, {"sha256", server_sha256}});
    ASSERT_TRUE(pinned.has_value()) << pinned.error().text;
    EXPECT_EQ(*pinned, "null");
    struct stat file {};
    ASSERT_EQ(::stat(pins_file().c_str(), &file), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions.
    EXPECT_EQ(file.st_mode & 0777, 0600);

    // The trust store still does not know the issuer at this point, so the pin alone makes the
    // connection pass.
    json accepted = test_connection(config);
    EXPECT_EQ(accepted["ok"], true) << accepted.dump();

    // The upload's data connections are held to the same pin.
    auto uploaded = call("upload_folder", command_arguments(config));
    ASSERT_TRUE(uploaded.has_value()) << uploaded.error().text;
    // Both maps use paths relative to their own root, so equal maps mean the same files with the
    // same contents and nothing extra on the server.
    EXPECT_EQ(files_below(remote.path()), files_below(local.path()));

    // Another certificate on the same server is refused and shown again, even
    // one the trust store accepts.
    trust_test_ca();
    // The server keeps its certificate throughout; the pin is what changes. Pinning the unrelated
    // certificate for the same host and port puts the server in the position of one whose
    // certificate was exchanged.
    const std::string other_sha256 = openssl_sha256(servers.value("ORVANE_TEST_SELFSIGNED_CERT"));
    ASSERT_TRUE(call("trust_certificate",
                     {{"host", config.host}, {"port", config.port}, {"sha256", other_sha256}}));
    json changed = test_connection(config);
    EXPECT_EQ(changed["ok"], false);
    // "sha256" is what the server presented and "pinned_sha256" what was recorded. The issuer is
    // trusted by now, so "changed" stands alone without "unknown_issuer".
    EXPECT_EQ(changed["certificate"]["sha256"], server_sha256);
    EXPECT_EQ(changed["certificate"]["pinned_sha256"], other_sha256);
    EXPECT_EQ(changed["certificate"]["problems"], json::array({"changed"}));
    EXPECT_EQ(changed["kind"], "certificate");
    auto refused_upload = call("upload_folder", command_arguments(config));
    ASSERT_FALSE(refused_upload.has_value());
    EXPECT_EQ(refused_upload.error().error_kind(), ErrorKind::certificate);
    // The upload has to refuse with the same words as the connection test, so the user sees one
    // explanation for one cause.
    EXPECT_EQ(refused_upload.error().text, changed["error"].get<std::string>());
    EXPECT_EQ(refused_upload.error().text,
              "Upgrade TLS fallito: Secure error: certificate verify failed: certificate rejected");
}

INSTANTIATE_TEST_SUITE_P(FtpsServers, CertificateTrust,
                         ::testing::Values(FtpsServer{"vsftpd", "ORVANE_TEST_FTPS_PORT"},
                                           FtpsServer{"ProFTPD", "ORVANE_TEST_PROFTPD_FTPS_PORT"},
                                           FtpsServer{"PureFTPd",
                                                      "ORVANE_TEST_PUREFTPD_FTPS_PORT"}),
                         ::testing::PrintToStringParamName());

TEST_F(TrustTest, CertificateForAnotherNameSaysSo) {
    RemoteFolder remote("other-name");
    // The local folder need not exist, because the connection test answers without it.
    transfer::UploadConfig config = server_config("ftps", remote, "/nonexistent");
    config.port = servers.port("ORVANE_TEST_FTPS_OTHER_NAME_PORT");
    json refused = test_connection(config);
    // SetUp trusts the test CA, so the name is the only thing wrong here.
    EXPECT_EQ(refused["certificate"]["problems"], json::array({"other_name"}));
    EXPECT_EQ(refused["kind"], "certificate");

    distrust_test_ca();  // both faults at once are both named
    refused = test_connection(config);
    // JSON arrays compare in order, so this also fixes the sequence: the issuer first, then the
    // name.
    EXPECT_EQ(refused["certificate"]["problems"], json::array({"unknown_issuer", "other_name"}));
}

// A certificate from the trusted CA for the right name that ran out two days
// ago: refused as expired, by the connection test and by the upload alike.
TEST_F(TrustTest, ExpiredCertificateIsRefusedAndSaysSo) {
    TempDir local;
    write_file(local.path() / "index.html", "<html></html>");
    RemoteFolder remote("expired");
    transfer::UploadConfig config = server_config("ftps", remote, local.path());
    config.port = servers.port("ORVANE_TEST_FTPS_EXPIRED_PORT");

    json refused = test_connection(config);
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["kind"], "certificate");
    EXPECT_EQ(refused["error"],
              "Upgrade TLS fallito: Secure error: certificate verify failed: certificate has "
              "expired");
    const json& certificate = refused["certificate"];
    EXPECT_EQ(certificate["problems"], json::array({"expired"}));
    EXPECT_EQ(certificate["subject"], "CN=localhost");
    EXPECT_EQ(certificate["issuer"], "CN=Orvane Test CA");
    // Written in the same form as the certificate's times, so the comparison as text below tells
    // whether not_after has passed.
    const std::string now = fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(std::time(nullptr)));
    EXPECT_LT(certificate["not_after"].get<std::string>(), now) << certificate.dump();

    auto upload = call("upload_folder", command_arguments(config));
    ASSERT_FALSE(upload.has_value());
    EXPECT_EQ(upload.error().text, refused["error"].get<std::string>());
    EXPECT_EQ(upload.error().error_kind(), ErrorKind::certificate);
    // The refusal comes before any file is reported, so the upload leaves neither a progress nor a
    // completion event.
    EXPECT_TRUE(sink.events().empty());
    EXPECT_FALSE(fs::exists(remote.path() / "index.html"));
}

// Three pins go in and two remain. "ONE.example" is the same host as "one.example" apart from
// case, so its pin replaces the first, and it is stored after "two.example" with the spelling
// given last.
TEST_F(TrustTest, PinsOfOtherServersStayWhenOneIsPinned) {
    // 64 hex digits are the 32 bytes of a SHA-256. One value is lower case and the other upper
    // case, both without colons; the file holds them in one form, so 64 times "a" is stored as
    // "AA:AA:...".
    const std::string a(64, 'a');
    const std::string b(64, 'B');
    for (const auto& [host, sha256] :
         {std::pair{"one.example", a}, std::pair{"two.example", a}, std::pair{"ONE.example", b}}) {
        auto pinned = call("trust_certificate", {{"host", host}, {"port", 21}, {"sha256", sha256}});
        ASSERT_TRUE(pinned.has_value()) << pinned.error().text;
    }
    json pins = json::parse(read_file(pins_file()))["certificates"];
    ASSERT_EQ(pins.size(), 2u) << pins.dump();
    EXPECT_EQ(pins[0]["host"], "two.example");
    EXPECT_THAT(pins[0]["sha256"].get<std::string>(), StartsWith("AA:AA:"));
    EXPECT_EQ(pins[1]["host"], "ONE.example");
    EXPECT_THAT(pins[1]["sha256"].get<std::string>(), StartsWith("BB:BB:"));

    // Two bytes where 32 are needed: refused as an invalid request.
    auto refused = call("trust_certificate", {{"host", "x"}, {"port", 21}, {"sha256", "AB:CD"}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_THAT(refused.error().text, HasSubstr("impronta SHA-256 non valida"));
    EXPECT_EQ(refused.error().kind, Failure::Kind::invalid_request);
}

// ---- host keys ----

class HostKeyTrust : public TrustTest {
  protected:
    transfer::UploadConfig first_contact_config(const RemoteFolder& remote) {
        transfer::UploadConfig config = sftp_config(remote.path().string());
        // With the option off, an unknown key must come back as a question; with it on, the key
        // would be recorded at once.
        config.accept_new_host_key = false;
        return config;
    }
    std::string record_name() const {
        // known_hosts writes a server on a port other than 22 as its address in brackets followed
        // by the port.
        return fmt::format("[127.0.0.1]:{}", servers.port("ORVANE_TEST_SFTP_PORT"));
    }
    std::string server_pub() const { return servers.value("ORVANE_TEST_SSH_HOST_KEY_PUB"); }
};

TEST_F(HostKeyTrust, FirstContactAsksAndWritesNothingUntilTheKeyIsTrusted) {
    RemoteFolder remote("first-contact");
    // The folder is created up front so that the last check can expect "path_exists" to be true.
    remote.create();
    const transfer::UploadConfig config = first_contact_config(remote);
    const std::string fingerprint = openssh_fingerprint(server_pub());

    json asked = test_connection(config);
    EXPECT_EQ(asked["ok"], false);
    // Refers into asked, which has to stay alive until the key is sent back to trust_host_key
    // below.
    const json& key = asked["host_key"];
    EXPECT_EQ(key["status"], "unknown");
    EXPECT_EQ(key["name"], record_name());
    EXPECT_EQ(key["type"], "ssh-ed25519");
    EXPECT_EQ(key["fingerprint"], fingerprint);
    EXPECT_EQ(key["known_hosts"], home.known_hosts().string());
    EXPECT_THAT(asked["error"].get<std::string>(),
                StartsWith(fmt::format("Chiave host sconosciuta: {} presenta la chiave "
                                       "ssh-ed25519 {}",
                                       record_name(), fingerprint)));
    // Being asked is not consent: the file must not even be created, neither here nor after the
    // refused upload below.
    EXPECT_FALSE(fs::exists(home.known_hosts()));
    EXPECT_EQ(asked["kind"], "host_key");

    // Without the option the upload refuses too; nothing is sent.
    auto refused = call("upload_folder", command_arguments(config));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text, asked["error"].get<std::string>());
    EXPECT_EQ(refused.error().error_kind(), ErrorKind::host_key);
    EXPECT_TRUE(sink.events().empty());
    EXPECT_FALSE(fs::exists(home.known_hosts()));

    // The page's answer: exactly the key the user saw is recorded.
    auto trusted =
        call("trust_host_key", {{"host", config.host}, {"port", config.port}, {"key", key["key"]}});
    ASSERT_TRUE(trusted.has_value()) << trusted.error().text;
    // The whole file is compared: one line with name, type and key, without the comment from the
    // .pub file.
    EXPECT_EQ(read_file(home.known_hosts()),
              record_name() + " " + public_key_of(server_pub()) + "\n");
    // The option is still off in this config, so the record just written is what lets the
    // connection through.
    json accepted = test_connection(config);
    EXPECT_EQ(accepted["ok"], true) << accepted.dump();
    EXPECT_EQ(accepted["path_exists"], true);
}

TEST_F(HostKeyTrust, TheOptionRecordsANewKeyAtFirstContact) {
    RemoteFolder remote("accept-new");
    transfer::UploadConfig config = first_contact_config(remote);
    config.accept_new_host_key = true;
    json accepted = test_connection(config);
    EXPECT_EQ(accepted["ok"], true) << accepted.dump();
    // The remote folder was never created. The connection test still succeeds and reports the path
    // as missing.
    EXPECT_EQ(accepted["path_exists"], false);
    // The connection test alone writes the record; no upload and no trust_host_key call is needed.
    EXPECT_EQ(read_file(home.known_hosts()),
              record_name() + " " + public_key_of(server_pub()) + "\n");

    // A string where a boolean belongs fails the command itself instead of giving an answer with
    // "ok" false, so this goes through call and not test_connection.
    json wrong_type = command_arguments(config);
    wrong_type["config"]["accept_new_host_key"] = "yes";
    auto refused = call("test_connection", wrong_type);
    ASSERT_FALSE(refused.has_value());
    EXPECT_THAT(refused.error().text, HasSubstr("expected a boolean"));
}

TEST_F(HostKeyTrust, AChangedKeyIsReplacedOnlyOnConfirmationAndOnlyItsLineChanges) {
    RemoteFolder remote("changed-key");
    const transfer::UploadConfig config = first_contact_config(remote);
    const std::string other_pub = servers.value("ORVANE_TEST_SSH_OTHER_HOST_KEY_PUB");
    // Lines of every kind around the server's old record, the last without a line end.
    const std::string before =
        "# my servers\r\n"
        "example.org ssh-ed25519 "
        "AAAAC3NzaC1lZDI1NTE5AAAAIE1aWvMOLl3Hxh2bIYgeL5m5rlJsE4VLq3Xz4tb9ivMI\n"
        "|1|c2FsdHNhbHRzYWx0c2FsdHNhbHQ=|aGFzaGhhc2hoYXNoaGFzaGhhc2g= ssh-ed25519 "
        "AAAAC3NzaC1lZDI1NTE5AAAAIE1aWvMOLl3Hxh2bIYgeL5m5rlJsE4VLq3Xz4tb9ivMI\n"
        "\n"
        "@cert-authority *.example.org ssh-ed25519 "
        "AAAAC3NzaC1lZDI1NTE5AAAAIE1aWvMOLl3Hxh2bIYgeL5m5rlJsE4VLq3Xz4tb9ivMI\n";
    // The server's own name with another key: to the client, the real server now looks like one
    // whose key has changed.
    const std::string old_record = record_name() + " " + public_key_of(other_pub) + "\n";
    // The same address on another port. Matching by address alone would wrongly take this line for
    // a record of the server.
    const std::string after =
        "[127.0.0.1]:2 ssh-ed25519 "
        "AAAAC3NzaC1lZDI1NTE5AAAAIE1aWvMOLl3Hxh2bIYgeL5m5rlJsE4VLq3Xz4tb9ivMI";
    write_file(home.known_hosts(), before + old_record + after);

    json asked = test_connection(config);
    EXPECT_EQ(asked["ok"], false);
    const json& key = asked["host_key"];
    EXPECT_EQ(key["status"], "changed");
    EXPECT_EQ(key["fingerprint"], openssh_fingerprint(server_pub()));
    // Only the old record counts as recorded for this server; the line for the other port must not
    // be listed. The test stops here on failure because the next line reads the first element.
    ASSERT_EQ(key["recorded"].size(), 1u) << key.dump();
    EXPECT_EQ(key["recorded"][0]["fingerprint"], openssh_fingerprint(other_pub));
    EXPECT_THAT(
        asked["error"].get<std::string>(),
        AllOf(StartsWith("Chiave host cambiata: "), HasSubstr(openssh_fingerprint(server_pub())),
              HasSubstr(openssh_fingerprint(other_pub)), HasSubstr("intercettare la connessione")));
    EXPECT_EQ(asked["kind"], "host_key");

    // Not replaced without the deliberate confirmation.
    auto kept =
        call("trust_host_key", {{"host", config.host}, {"port", config.port}, {"key", key["key"]}});
    ASSERT_FALSE(kept.has_value());
    EXPECT_THAT(kept.error().text, HasSubstr(openssh_fingerprint(other_pub)));
    // The refusal has the host key kind, not that of a malformed request: the arguments were
    // valid, only the confirmation was absent.
    EXPECT_EQ(kept.error().kind, Failure::Kind::host_key);
    EXPECT_EQ(read_file(home.known_hosts()), before + old_record + after);

    auto replaced = call(
        "trust_host_key",
        {{"host", config.host}, {"port", config.port}, {"key", key["key"]}, {"replace", true}});
    ASSERT_TRUE(replaced.has_value()) << replaced.error().text;
    // The new record stands exactly where the old one stood. The comment with its CRLF, the hashed
    // name, the blank line, the CA line and the missing final line end all have to survive byte
    // for byte.
    EXPECT_EQ(read_file(home.known_hosts()),
              before + record_name() + " " + public_key_of(server_pub()) + "\n" + after);
    EXPECT_EQ(test_connection(config)["ok"], true);
}

// ---- a server that wants TLS, one that never answers ----

// Plain FTP to the FTPS servers, which refuse a login without TLS each in its
// own words (vsftpd 530, ProFTPD 550, Pure-FTPd 421), is told apart from a
// wrong password, which keeps its own kind, also over TLS.
TEST_F(TrustTest, AServerThatWantsTlsIsToldApartFromAWrongPassword) {
    struct Case {
        const char* name;
        const char* protocol;
        const char* port_key;
        // When false, the loop swaps in a password the server does not accept.
        bool right_password;
        const char* kind;
        // Only the beginning of the reply, compared after the fixed "Login fallito: Invalid
        // response: ".
        const char* reply;  // what the server said, in the error text
    };
    // The reply code alone cannot decide. vsftpd answers 530 both when it wants TLS and when the
    // password is wrong, so the first and fourth cases share a code but must get different kinds.
    const Case cases[] = {
        {"vsftpd", "ftp", "ORVANE_TEST_FTPS_PORT", true, "tls_required",
         "[530] 530 Non-anonymous sessions must use encryption."},
        {"ProFTPD", "ftp", "ORVANE_TEST_PROFTPD_FTPS_PORT", true, "tls_required",
         "[550] 550 SSL/TLS required on the control channel"},
        {"Pure-FTPd", "ftp", "ORVANE_TEST_PUREFTPD_FTPS_PORT", true, "tls_required", "[421] 421-"},
        {"wrong password, plain", "ftp", "ORVANE_TEST_FTP_PORT", false, "wrong_password",
         "[530] 530 Login incorrect."},
        {"wrong password, TLS", "ftps", "ORVANE_TEST_FTPS_PORT", false, "wrong_password",
         "[530] 530 Login incorrect."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteFolder remote("wants-tls");
        transfer::UploadConfig config = server_config(c.protocol, remote, "/nonexistent");
        // Replaces the port that belongs to the protocol: the first three cases speak plain FTP to
        // a port whose server insists on TLS.
        config.port = servers.port(c.port_key);
        if (!c.right_password) {
            config.password = "not-the-password";
        }
        json refused = test_connection(config);
        EXPECT_EQ(refused["ok"], false);
        EXPECT_EQ(refused["kind"], c.kind) << refused.dump();
        EXPECT_THAT(refused["error"].get<std::string>(),
                    StartsWith(std::string("Login fallito: Invalid response: ") + c.reply));
    }
}

// A port that takes the connection and never says a word: the test ends at
// its own limit with kind timed_out (not after the greeting's minute), and a
// stop ends it at once with kind cancelled. Costs about 15 s, in parallel
// with the other cases.
TEST_F(TrustTest, ASilentPortEndsAtTheTestsLimitOrAtOnceWhenStopped) {
    // Nothing accepts on this socket. The system completes the TCP connection on behalf of the
    // listener, so the client connects and then waits for a greeting that does not come.
    const UniqueFd silent = listener(8);
    RemoteFolder remote("silent");
    transfer::UploadConfig config = server_config("ftp", remote, "/nonexistent");
    config.host = "127.0.0.1";
    config.port = port_of(silent);

    auto started = std::chrono::steady_clock::now();
    json timed_out = test_connection(config);
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(timed_out["ok"], false);
    EXPECT_EQ(timed_out["kind"], "timed_out") << timed_out.dump();
    EXPECT_EQ(timed_out["error"], transfer::kConnectionTestTimedOut);
    // The lower bound shows that the limit was really waited out and that the test did not fail
    // early for another reason. The upper one leaves 3 s for starting and ending the dispatcher.
    EXPECT_GE(took, transfer::kConnectionTestLimit);
    EXPECT_LT(took, transfer::kConnectionTestLimit + 3s);

    // Each protocol waits for the server's first words in its own session code, so each has to
    // notice the stop.
    for (const char* protocol : {"ftp", "ftps", "sftp"}) {
        SCOPED_TRACE(protocol);
        config.protocol = transfer::parse_protocol(protocol);
        testing_support::AnswerBox box;
        // The call helper would block until the answer, but here the cancel has to be sent while
        // the test is still running, and to the same dispatcher. The box is declared first so that
        // it is destroyed last.
        commands::Dispatcher dispatcher(sink);
        dispatcher.dispatch("test_connection", command_arguments(config), box.responder());
        std::this_thread::sleep_for(
            300ms);  // the test is past its connect, waiting for the greeting
        // The clock starts again at the cancel, so the pause above does not count towards the 2 s.
        started = std::chrono::steady_clock::now();
        auto cancelled = testing_support::call(dispatcher, "cancel_test_connection");
        ASSERT_TRUE(cancelled.has_value());
        EXPECT_EQ(*cancelled, "null");
        // Waits longer than the 2 s allowed below, so a stop that is merely slow fails with its
        // measured time and not as a missing answer.
        ASSERT_TRUE(box.wait_for_answer(5s));
        took = std::chrono::steady_clock::now() - started;
        // A stopped test still answers with JSON. The "null" above belongs to the cancel command
        // and does not pass through this box.
        ASSERT_TRUE(box.first().has_value());
        json stopped = json::parse(*box.first());
        EXPECT_EQ(stopped["kind"], "cancelled") << stopped.dump();
        EXPECT_EQ(stopped["error"], transfer::kConnectionTestStopped);
        EXPECT_LT(took, 2s);
    }
}

// ---- the other protocol, and the connection test itself ----

TEST_F(TrustTest, SftpAtAnFtpServerSaysSoQuickly) {
    RemoteFolder remote("wrong-protocol");
    transfer::UploadConfig config = sftp_config(remote.path().string());
    // An FTP server speaks first, so its greeting arrives where the SFTP client expects the SSH
    // identification line.
    config.port = servers.port("ORVANE_TEST_FTP_PORT");
    const auto started = std::chrono::steady_clock::now();
    json refused = test_connection(config);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(refused["error"], "Questo server parla FTP, non SFTP: scegli FTP o FTPS");
    EXPECT_EQ(refused["server_speaks"], "ftp");
    EXPECT_LT(took, 15s) << "the greeting is recognised, not waited out";
}

TEST_F(TrustTest, FtpAndFtpsAtAnSshServerSaySo) {
    for (const char* protocol : {"ftp", "ftps"}) {
        SCOPED_TRACE(protocol);
        RemoteFolder remote("wrong-protocol");
        transfer::UploadConfig config = server_config(protocol, remote, "/nonexistent");
        // An SSH server also sends its identification unasked, so both protocols read it in place
        // of the FTP greeting, before any login.
        config.port = servers.port("ORVANE_TEST_SFTP_PORT");
        json refused = test_connection(config);
        EXPECT_EQ(refused["error"],
                  "Connessione fallita: Questo server parla SFTP, non FTP: scegli SFTP");
        EXPECT_EQ(refused["server_speaks"], "ssh");
    }
}

TEST_F(TrustTest, ConnectionTestNamesTheServerAndTellsWhetherTheBasePathExists) {
    for (const char* protocol : {"ftp", "ftps", "sftp"}) {
        SCOPED_TRACE(protocol);
        RemoteFolder remote("base-path");
        transfer::UploadConfig config = server_config(protocol, remote, "/nonexistent");
        // The remote folder does not exist yet. A missing base path is not a failure: "ok" stays
        // true and only "path_exists" tells.
        json missing = test_connection(config);
        EXPECT_EQ(missing["ok"], true) << missing.dump();
        EXPECT_EQ(missing["path_exists"], false);
        EXPECT_EQ(missing["host"], config.host);
        EXPECT_EQ(missing["port"], config.port);
        remote.create();
        EXPECT_EQ(test_connection(config)["path_exists"], true);

        config.password += "-wrong";
        json refused = test_connection(config);
        EXPECT_EQ(refused["ok"], false);
        // FTP and FTPS report a failed login, SFTP a failed authentication; the kind below is the
        // same for all three.
        EXPECT_THAT(refused["error"].get<std::string>(),
                    AnyOf(StartsWith("Login fallito: "), StartsWith("Autenticazione fallita: ")));
        EXPECT_EQ(refused["kind"], "wrong_password");
        // A wrong password must not carry the details that belong to a question about trust.
        EXPECT_FALSE(refused.contains("certificate") || refused.contains("host_key"));
        EXPECT_TRUE(sink.events().empty());
    }
}

}  // namespace
}  // namespace orvane::testing
