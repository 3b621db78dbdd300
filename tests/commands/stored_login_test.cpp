// A profile saved with its password in the secret store logs in later, in a
// new dispatcher (the application started again), through the real sshd and
// vsftpd: the page sends the profile's id, never the password.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"
#include "profiles/profile_json.hpp"
#include "tests/private_secret_service.hpp"
#include "tests/support/dispatch_support.hpp"
#include "tests/support/scoped_config_home.hpp"
#include "tests/support/sftp_test_support.hpp"

namespace orvane::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Runs the same save, restart and login sequence once over SFTP and once over FTPS. A first
// dispatcher saves the profile, a second one loads it, and the loaded fields become the config of
// each remote command. Those commands go through run_task, which waits for the responder's answer
// and turns a wait over 60 s into a timeout error. The remote steps build on each other: the first
// check expects no folder, the upload creates it, and the last check expects to find it.
commands::Answer run_task(commands::Dispatcher& dispatcher, std::string_view command,
                          const json& args) {
    testing_support::AnswerBox box;
    dispatcher.dispatch(command, args, box.responder());
    if (!box.wait_for_answer(60s)) {
        return std::unexpected(Failure{Failure::Kind::timeout, "not answered within 60 s"});
    }
    return box.first();
}

struct Server {
    const char* protocol;
    // Key handed to TestServers::port, which gives the number.
    const char* port_key;
    const char* host;  // the FTPS certificate names localhost
};

// GoogleTest finds this by argument-dependent lookup and prints the protocol instead of the
// struct's raw bytes.
void PrintTo(const Server& server, std::ostream* out) {
    *out << server.protocol;
}

class StoredLogin : public ::testing::TestWithParam<Server> {
  protected:
    // Members are built top to bottom: config_home takes home.path(), so home has to stay above
    // it.
    ScopedHome home;
    ScopedConfigHome config_home{home.path()};
    PrivateSecretService service;
    TempDir local;
    RecordingSink sink;
};

TEST_P(StoredLogin, AnUploadAfterARestartTakesThePasswordFromTheStore) {
    const Server& server = GetParam();
    const TestServers& servers = TestServers::get();
    // The protocol in the name gives the SFTP and FTPS runs separate folders.
    RemoteFolder remote(std::string("stored-login-") + server.protocol);
    remote.create();
    // One folder, two names: SFTP is given path(), FTPS is given ftp_path().
    const std::string remote_path =
        std::string(server.protocol) == "sftp" ? remote.path().string() : remote.ftp_path();
    write_file(local.path() / "index.php", "<?php echo 1;");
    ::setenv("SSL_CERT_FILE", servers.value("ORVANE_TEST_CA_FILE").c_str(), 1);
    const json profile = {{"id", "p1"},
                          {"name", "Shop"},
                          {"host", server.host},
                          {"username", servers.value("ORVANE_TEST_USER")},
                          {"password", servers.value("ORVANE_TEST_PASSWORD")},
                          {"port", servers.port(server.port_key)},
                          {"protocol", server.protocol},
                          {"basePath", remote_path}};
    {
        // The inner scope destroys this dispatcher before the next is built, so no password held
        // in its memory can serve the later login.
        commands::Dispatcher dispatcher(sink);
        auto saved = testing_support::call(dispatcher, "save_profiles",
                                           {{"profiles", json::array({profile})}});
        ASSERT_TRUE(saved) << saved.error().text;
    }

    commands::Dispatcher dispatcher(sink);
    auto loaded = testing_support::call(dispatcher, "load_profiles");
    ASSERT_TRUE(loaded) << loaded.error().text;
    const json page = json::parse(*loaded).at(0);
    EXPECT_EQ(page["password"], "");
    EXPECT_EQ(page["passwordKept"], "store");
    json request = {{"host", page["host"]},
                    {"username", page["username"]},
                    {"password", ""},
                    {"port", page["port"]},
                    {"protocol", page["protocol"]},
                    {"remote_path", remote_path + "/site"},
                    {"local_path", local.path().string()},
                    {"accept_new_host_key", true},
                    {"password_from_profile", page["id"]}};

    auto exists = run_task(dispatcher, "check_remote_dir", {{"config", request}});
    ASSERT_TRUE(exists) << exists.error().text;
    // Only the parent was created, not "site" below it; the answer is JSON text, hence a string
    // and not a bool.
    EXPECT_EQ(*exists, "false");
    auto done = run_task(dispatcher, "upload_folder", {{"config", request}});
    ASSERT_TRUE(done) << done.error().text;
    // Read from disk through path() for both protocols, so the check does not rely on the client
    // that uploaded.
    EXPECT_EQ(read_file(remote.path() / "site" / "index.php"), "<?php echo 1;");

    // Another profile's id finds nothing: the password is asked for, no
    // connection is tried with an empty one.
    request["password_from_profile"] = "p2";
    auto missing = run_task(dispatcher, "check_remote_dir", {{"config", request}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().error_kind(), ErrorKind::password_missing);
    // The password the user typed when asked wins over the store.
    request["password"] = servers.value("ORVANE_TEST_PASSWORD");
    // The id is still "p2", which has no entry, so only the typed password can log in; "true"
    // because the upload made "site".
    auto typed = run_task(dispatcher, "check_remote_dir", {{"config", request}});
    ASSERT_TRUE(typed) << typed.error().text;
    EXPECT_EQ(*typed, "true");
}

INSTANTIATE_TEST_SUITE_P(Servers, StoredLogin,
                         ::testing::Values(Server{"sftp", "ORVANE_TEST_SFTP_PORT", "127.0.0.1"},
                                           Server{"ftps", "ORVANE_TEST_FTPS_PORT", "localhost"}),
                         [](const ::testing::TestParamInfo<Server>& info) {
                             // Becomes the end of the test name, as in
                             // Servers/StoredLogin.<test>/sftp.
                             return std::string(info.param.protocol);
                         });

}  // namespace
}  // namespace orvane::testing
