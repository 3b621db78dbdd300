// open_sftp_session against the real sshd: host keys in known_hosts, login,
// attribute queries; the size check and the session's end against every SFTP
// test server.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>

#include "tests/support/sftp_test_support.hpp"
#include "transfer/jobs/upload_job.hpp"
#include "transfer/sftp/sftp_session.hpp"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using transfer::open_sftp_session;

// "ssh-ed25519 AAAA..." of a .pub file, without its comment.
std::string public_key(const std::string& env_key) {
    // The variable holds the path of a .pub file, not the key itself.
    std::string text = read_file(TestServers::get().value(env_key));
    auto first_blank = text.find(' ');
    // The search begins after the first blank, so it stops at the blank before the comment or,
    // when there is none, at the line end: "ssh-ed25519 AAAA me@host" gives "ssh-ed25519 AAAA".
    auto second_blank = text.find_first_of(" \n", first_blank + 1);
    return text.substr(0, second_blank);
}

// The bracketed form OpenSSH uses for a port other than 22. Records and expected error texts both
// build on it, so it has to match the client's spelling exactly.
std::string server_record_name() {
    return fmt::format("[127.0.0.1]:{}", TestServers::get().port("ORVANE_TEST_SFTP_PORT"));
}

// The exact line the client must write, newline included: tests compare the whole of known_hosts
// with it, so a stray blank or a second copy makes them fail.
std::string server_record() {
    return fmt::format("{} {}\n", server_record_name(), public_key("ORVANE_TEST_SSH_HOST_KEY_PUB"));
}

// A well-formed record with a key the test server does not present. The name decides its effect:
// under server_record_name() it is a conflict, under another name it must be ignored.
std::string other_key_record(const std::string& name) {
    return fmt::format("{} {}\n", name, public_key("ORVANE_TEST_SSH_OTHER_HOST_KEY_PUB"));
}

TEST(SftpHostKey, FirstContactRecordsTheKeyAndTheNextContactFindsIt) {
    ScopedHome home;
    auto first = open_sftp_session(transfer::login_of(sftp_config("/")));
    ASSERT_TRUE(first) << first.error().text;

    struct stat folder {};
    ASSERT_EQ(::stat(home.known_hosts().parent_path().c_str(), &folder), 0);
    // st_mode also carries the file type, so the mask leaves just the permission bits: the folder
    // is open to its owner alone.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(read_file(home.known_hosts()), server_record());

    auto second = open_sftp_session(transfer::login_of(sftp_config("/")));
    ASSERT_TRUE(second) << second.error().text;
    EXPECT_EQ(read_file(home.known_hosts()), server_record()) << "a known key is not added again";
}

// Whatever the file already holds stays byte for byte; the new record goes
// on a line of its own.
TEST(SftpHostKey, AppendsWithoutTouchingTheRestOfTheFile) {
    ScopedHome home;
    // The last record is cut to 40 characters: 20 of name, a blank, "ssh-ed25519 " and 7 of the
    // key. That removes its newline too, so the file ends in the middle of a line.
    const std::string existing =
        "# my hosts\n"
        "@cert-authority *.example.org " +
        public_key("ORVANE_TEST_SSH_OTHER_HOST_KEY_PUB") +
        "\n"
        "garbage line that is no record\n" +
        other_key_record("example.org") + other_key_record("[other.example]:2200").substr(0, 40);
    write_file(home.known_hosts(), existing);

    auto session = open_sftp_session(transfer::login_of(sftp_config("/")));
    ASSERT_TRUE(session) << session.error().text;
    // The extra newline closes the broken last line. Without it the new record would be glued to
    // that line and not be found at the next contact.
    EXPECT_EQ(read_file(home.known_hosts()), existing + "\n" + server_record());
}

// On a port other than 22 the server is known as [host]:port only; a record
// for the bare host is another server's.
TEST(SftpHostKey, RecordOfTheBareHostDoesNotCoverAnotherPort) {
    ScopedHome home;
    // If the lookup dropped the port, this record would turn the session into a changed-key
    // failure. It ends in a newline, so here the new record follows with no extra one.
    const std::string existing = other_key_record("127.0.0.1");
    write_file(home.known_hosts(), existing);

    auto session = open_sftp_session(transfer::login_of(sftp_config("/")));
    ASSERT_TRUE(session) << session.error().text;
    EXPECT_EQ(read_file(home.known_hosts()), existing + server_record());
}

// OpenSSH on Debian hashes the names it records (HashKnownHosts yes).
TEST(SftpHostKey, HashedRecordMatches) {
    ScopedHome home;
    write_file(home.known_hosts(), server_record());
    // ssh-keygen -H rewrites the file in place and replaces each host name by a salted hash, so
    // the client can find the record only by hashing its own name with the stored salt.
    const std::string hash_command =
        fmt::format("ssh-keygen -q -H -f '{}' >/dev/null 2>&1", home.known_hosts().string());
    ASSERT_EQ(std::system(hash_command.c_str()), 0);
    const std::string hashed = read_file(home.known_hosts());
    // Makes sure the names really are hashed; a file left in plain form would let the rest pass
    // without testing anything.
    ASSERT_TRUE(hashed.starts_with("|1|")) << hashed;

    auto session = open_sftp_session(transfer::login_of(sftp_config("/")));
    ASSERT_TRUE(session) << session.error().text;
    EXPECT_EQ(read_file(home.known_hosts()), hashed);
}

TEST(SftpHostKey, ChangedKeyFailsTheUploadBeforeAnyEvent) {
    ScopedHome home;
    // The server's own name with another key: the one combination that counts as changed, unlike
    // the foreign names in the tests above.
    const std::string existing = other_key_record(server_record_name());
    write_file(home.known_hosts(), existing);
    TempDir local;
    write_file(local.path() / "index.html", "<html></html>");
    RemoteFolder remote("changed-key");

    RecordingSink sink;
    auto result =
        transfer::upload_folder(sftp_config(remote.path().string(), local.path().string()), sink);

    ASSERT_FALSE(result);
    // The first fingerprint is that of the key the server presents, the second that of the
    // recorded one; swapping them would mislead the user about which key is new.
    EXPECT_EQ(
        result.error().text,
        fmt::format(
            "Chiave host cambiata: {} presenta la chiave ssh-ed25519 {}, ma {} "
            "registra ssh-ed25519 {}. Se il server è stato reinstallato, "
            "sostituisci la chiave solo dopo averla confrontata con chi gestisce il "
            "server; altrimenti qualcuno potrebbe intercettare la connessione.",
            server_record_name(),
            openssh_fingerprint(TestServers::get().value("ORVANE_TEST_SSH_HOST_KEY_PUB")),
            home.known_hosts().string(),
            openssh_fingerprint(TestServers::get().value("ORVANE_TEST_SSH_OTHER_HOST_KEY_PUB"))));
    EXPECT_EQ(result.error().error_kind(), ErrorKind::host_key);
    EXPECT_TRUE(sink.events().empty());
    EXPECT_EQ(read_file(home.known_hosts()), existing);
    // The check comes before any remote work, so not even the target folder has been made.
    EXPECT_FALSE(fs::exists(remote.path()));
}

TEST(SftpHostKey, UnreadableKnownHostsIsAnError) {
    ScopedHome home;
    // A folder in the file's place makes reading fail even for root, whom permission bits would
    // not stop.
    fs::create_directories(home.known_hosts());  // a folder where the file should be

    auto session = open_sftp_session(transfer::login_of(sftp_config("/")));
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().text,
              fmt::format("Lettura known_hosts fallita: {}: Is a directory (os "
                          "error 21)",
                          home.known_hosts().string()));
    // The key could not be checked: a host key failure, with nothing more to tell.
    EXPECT_EQ(session.error().kind, Failure::Kind::host_key);
    EXPECT_EQ(session.error().error_kind(), ErrorKind::host_key);
}

TEST(SftpHostKey, KnownHostsThatCannotBeCreatedIsAnError) {
    TempDir base;
    // The home folder itself is never made. The missing file counts as one without records, so the
    // failure comes from the write, not from the read. base is declared first so that it outlives
    // home.
    ScopedHome home(base.path() / "missing-home");

    auto session = open_sftp_session(transfer::login_of(sftp_config("/")));
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().text,
              fmt::format("Scrittura known_hosts fallita: {}: No such file or directory (os "
                          "error 2)",
                          home.known_hosts().string()));
    EXPECT_EQ(session.error().kind, Failure::Kind::host_key);
}

TEST(SftpLogin, WrongPasswordFailsTheUploadBeforeAnyEvent) {
    ScopedHome home;
    TempDir local;
    write_file(local.path() / "index.html", "<html></html>");
    RemoteFolder remote("wrong-password");
    auto config = sftp_config(remote.path().string(), local.path().string());
    // A suffix on the right password is sure to be wrong. The fresh home lets the host key pass as
    // a first contact, so the run gets as far as the login.
    config.password += "-wrong";

    RecordingSink sink;
    auto result = transfer::upload_folder(config, sink);

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text,
              "Autenticazione fallita: [Session(-18)] Authentication failed (username/password)");
    EXPECT_EQ(result.error().error_kind(), ErrorKind::wrong_password);
    // The error text is shown to the user, so it must not repeat the password that was tried.
    EXPECT_EQ(result.error().text.find(config.password), std::string::npos);
    EXPECT_TRUE(sink.events().empty());
    EXPECT_FALSE(fs::exists(remote.path()));
}

TEST(SftpAttributes, SizeOfFilesFoldersAndMissingPaths) {
    ScopedHome home;
    RemoteFolder remote("attributes");
    remote.create("folder");
    write_file(remote.path() / "five.txt", "12345");

    auto session = open_sftp_session(transfer::login_of(sftp_config("/")));
    ASSERT_TRUE(session) << session.error().text;

    auto file = session->query_remote_attributes((remote.path() / "five.txt").string());
    ASSERT_TRUE(file) << file.error().text;
    EXPECT_EQ(file->size, 5u);
    EXPECT_TRUE(session->query_remote_attributes((remote.path() / "folder").string()));

    // A missing path has a kind of its own, so callers can tell it from other failures without
    // parsing the text.
    auto missing = session->query_remote_attributes((remote.path() / "nothing").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Failure::Kind::not_found);
    EXPECT_TRUE(missing.error().text.starts_with("[Session(-31)] ")) << missing.error().text;
    EXPECT_TRUE(missing.error().text.ends_with(" (no such file)")) << missing.error().text;

    session->close_session();
    // The file still exists, so this failure comes from the closed session: a late query returns
    // an error.
    EXPECT_FALSE(session->query_remote_attributes((remote.path() / "five.txt").string()));
}

class SftpSessionTo : public ::testing::TestWithParam<SftpServer> {
  protected:
    ScopedHome home;
    TempDir local;
    // The server's name is part of the folder name, so the runs for different servers do not share
    // a folder. GetParam() is already valid while the fixture is constructed.
    RemoteFolder remote{"session-" + GetParam().name};
};

// The size the server reports is compared with the bytes sent, both ways: a
// file the server holds shorter than what was sent (a truncated upload) fails
// as surely as a longer one. Both the size asked with the last write and the
// size asked by path afterwards.
TEST_P(SftpSessionTo, SizeCheckRefusesEveryOtherSizeSmallerOrLarger) {
    write_file(local.path() / "ten.txt", "0123456789");
    remote.create();
    // Placed on the server without the session, which therefore has no size from a store of its
    // own and must ask by path.
    remote.put("there.txt", "0123456789");
    const auto config = sftp_config(GetParam(), remote, local.path().string());
    auto session = open_sftp_session(transfer::login_of(config));
    ASSERT_TRUE(session) << session.error().text;

    struct Case {
        std::uint64_t sent;
        std::optional<std::string> line;
    };
    // Both remote files hold 10 bytes. With 11 claimed as sent the remote file looks truncated,
    // with 9 it looks too long; nullopt means the sizes agree.
    const Case cases[] = {
        {10, std::nullopt},
        {11, "Size mismatch for f: local=11 remote=Some(10)"},
        {9, "Size mismatch for f: local=9 remote=Some(10)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        auto file = transfer::LocalFile::open(local.path().string(), {"ten.txt"});
        ASSERT_TRUE(file);
        const std::string stored = config.remote_path + "/ten.txt";
        ASSERT_TRUE(session->store_file(stored, *file));
        // Each round really stores ten bytes; only the claimed count varies. "f" is just the label
        // the message carries, not a path.
        EXPECT_EQ(session->check_stored_size(stored, "f", c.sent), c.line) << "after the store";
        EXPECT_EQ(session->check_stored_size(config.remote_path + "/there.txt", "f", c.sent),
                  c.line)
            << "by path";
    }
    session->close_session();
}

// The session ends with a disconnect message, not with the connection simply
// closed: ProFTPD's mod_sftp logs how each session ended ("received EOF" or
// "Connection reset by peer" without one).
TEST(SftpSessionEnd, TheServerIsToldByADisconnectMessage) {
    ScopedHome home;
    RemoteFolder remote("goodbye");
    remote.create();
    const SftpServer& proftpd = sftp_server("proftpd");
    auto session = open_sftp_session(transfer::login_of(sftp_config(proftpd, remote)));
    ASSERT_TRUE(session) << session.error().text;
    // Asked while the connection is open, since afterwards no process can be found for it. The PID
    // picks this session's lines out of a log that other sessions write to as well.
    const std::vector<int> served_by =
        server_processes_of_connection(TestServers::get().port(proftpd.port_key));
    ASSERT_FALSE(served_by.empty());

    session->close_session();

    // The session's own lines: "mod_sftp/1.1.1[PID]: ...".
    std::string ending;
    // Reads the log afresh at each call, because the server writes its last line some time after
    // the client has closed.
    auto session_ended = [&] {
        std::istringstream log(read_file(TestServers::get().value("ORVANE_TEST_PROFTPD_SFTP_LOG")));
        // The brackets and colon keep PID 12 from matching 312 or 123.
        const std::string mark = fmt::format("[{}]: ", served_by.front());
        for (std::string line; std::getline(log, line);) {
            // Bad endings are accepted here too, so that a reset fails the final check with its
            // log line shown instead of running into the timeout.
            if (line.find(mark) != std::string::npos &&
                (line.find("disconnect") != std::string::npos ||
                 line.find("DISCONNECT") != std::string::npos ||
                 line.find("reset by peer") != std::string::npos)) {
                ending = line;
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(wait_until(session_ended, std::chrono::seconds(10)))
        << "mod_sftp logged no end of session " << served_by.front();
    EXPECT_NE(ending.find("sent SSH_DISCONNECT message"), std::string::npos) << ending;
}

// The server's name becomes part of the test name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Servers, SftpSessionTo, ::testing::ValuesIn(sftp_servers()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace orvane::testing
