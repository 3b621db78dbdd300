// upload_folder over SFTP against the real sshd with hostile local input: names that
// would leave the remote folder, files swapped after the walk. And servers that
// offer only algorithms the client must not speak.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/sftp_test_support.hpp"
#include "transfer/jobs/upload_job.hpp"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string status_of(const std::vector<RecordedEvent>& events, const std::string& filename) {
    for (const RecordedEvent& event : events) {
        auto json = nlohmann::json::parse(event.payload);
        if (event.name == "upload-progress" && json["filename"] == filename) {
            return json["status"];
        }
    }
    return "not reported";
}

TEST(SftpHostileInput, NamesThatWouldLeaveTheRemoteFolderAreNeverSent) {
    ScopedHome home;
    TempDir local;
    RemoteFolder remote("escape");
    remote.create("inner");
    write_file(local.path() / "..\\escaped.txt", "evil");
    write_file(local.path() / "good.txt", "good");
    RecordingSink sink;

    ::testing::internal::CaptureStderr();
    auto result = transfer::upload_folder(
        sftp_config((remote.path() / "inner").string(), local.path()), sink);
    std::string errors = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(status_of(sink.events(), "..\\escaped.txt"), "error");
    EXPECT_EQ(status_of(sink.events(), "good.txt"), "success");
    EXPECT_FALSE(fs::exists(remote.path() / "escaped.txt"));
    EXPECT_EQ(read_file(remote.path() / "inner" / "good.txt"), "good");
    EXPECT_THAT(errors, HasSubstr("Upload error for ..\\escaped.txt: the remote path would hold a "
                                  "\"..\" component (../escaped.txt), so the file is not sent\n"));
}

// sshd instances of the project's server scripts that offer only CBC ciphers, or
// only MD5 and truncated MACs. libssh2 speaks all of them by default; the
// client refuses them at the handshake, before any password is sent.
struct WeakServer {
    const char* name;
    const char* port_key;
    // The one algorithm OpenSSH's own client names to reach the server anyway:
    // proof that it runs and that only the algorithm stands in the way.
    const char* openssh_option;
};

void PrintTo(const WeakServer& server, std::ostream* out) {
    *out << server.name;
}

class SftpWeakAlgorithms : public ::testing::TestWithParam<WeakServer> {};

TEST_P(SftpWeakAlgorithms, AServerOfferingOnlyWeakAlgorithmsIsRefusedAtTheHandshake) {
    const WeakServer& server = GetParam();
    const std::uint16_t port = TestServers::get().port(server.port_key);
    ASSERT_NE(port, 0) << server.port_key;
    EXPECT_THAT(command_output("ssh -o BatchMode=yes -o StrictHostKeyChecking=no"
                               " -o UserKnownHostsFile=/dev/null -o " +
                               std::string(server.openssh_option) + " -p " + std::to_string(port) +
                               " 127.0.0.1 true 2>&1"),
                HasSubstr("Permission denied"))
        << "the server does not answer with its weak algorithm";

    ScopedHome home;
    TempDir local;
    write_file(local.path() / "index.html", "<html>");
    RemoteFolder remote("weak");
    auto config = sftp_config((remote.path() / "site").string(), local.path());
    config.port = port;
    RecordingSink sink;
    auto result = transfer::upload_folder(config, sink);

    ASSERT_FALSE(result) << "a " << server.name << " server was accepted";
    EXPECT_THAT(result.error().text, ::testing::StartsWith("Handshake SSH fallito: "));
    EXPECT_THAT(result.error().text, HasSubstr("Session(-5)")) << "not a key-exchange refusal";
    EXPECT_FALSE(fs::exists(remote.path() / "site"));
}

INSTANTIATE_TEST_SUITE_P(
    Servers, SftpWeakAlgorithms,
    ::testing::Values(
        WeakServer{"cbc_ciphers", "ORVANE_TEST_SFTP_WEAK_CIPHER_PORT", "Ciphers=aes256-cbc"},
        WeakServer{"md5_and_truncated_macs", "ORVANE_TEST_SFTP_WEAK_MAC_PORT", "MACs=hmac-md5"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::testing
