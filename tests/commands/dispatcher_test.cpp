/*
 * Tests the command dispatcher from the outside: a command name and JSON arguments go in, and an
 * answer box records what comes back, how often and on which thread. A table of bad arguments pins
 * the exact refusal texts, and single tests cover folder previews, unknown names and language
 * events. The threading tests use a loopback server that accepts clients but stays silent, which
 * holds upload and check tasks on their workers until the test lets them fail. Answer boxes, sink
 * and server are declared outside the dispatcher's scope, because tasks may still use them while
 * the dispatcher is being destroyed.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <ostream>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "tests/commands/temp_home.hpp"
#include "tests/support/dispatch_support.hpp"

namespace orvane {
namespace {

using nlohmann::json;
using testing_support::AnswerBox;
using testing_support::call;

// An upper bound for each wait, not a delay: a passing test goes on as soon as the answer or
// connection arrives, and only a hanging one spends the 30 seconds.
constexpr auto answer_limit = std::chrono::seconds(30);

// A complete request that decodes, pointing at loopback. The threading tests send it with the
// silent server's port; the refusal cases spoil one field of it, so that field alone can explain
// the error.
json upload_config(std::uint16_t port, const std::string& local_path) {
    return {
        {"host", "127.0.0.1"}, {"username", "user"},     {"password", "pw"},        {"port", port},
        {"protocol", "ftp"},   {"remote_path", "/site"}, {"local_path", local_path}};
}

// One refused call and the full error text it must give. The name also becomes the suffix of the
// generated test's name, so it must be unique in the table and hold only letters, digits and
// underscores.
struct ArgumentCase {
    std::string name;
    std::string command;
    json args;
    std::string error;
    // Test names show the case name instead of a byte dump.
    friend void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }
};

class DispatcherArguments : public testing::TestWithParam<ArgumentCase> {
  protected:
    testing_support::TempHome home;
    testing_support::RecordingSink sink;
};

// Every command, inline or task, answers a bad argument once with the bridge's text.
TEST_P(DispatcherArguments, AreRefusedWithTheBridgeText) {
    const ArgumentCase& c = GetParam();
    AnswerBox box;
    {
        // The inner scope destroys the dispatcher before the answers are counted. A second answer
        // from a task still at work would therefore be in the box by then, and the count of
        // exactly one would catch it.
        commands::Dispatcher dispatcher(sink);
        dispatcher.dispatch(c.command, c.args, box.responder());
        ASSERT_TRUE(box.wait_for_answer(answer_limit));
    }
    ASSERT_EQ(box.count(), 1u);
    // The fatal check comes first because the lines below read error(), which is only valid when
    // the answer holds no value.
    ASSERT_FALSE(box.first());
    EXPECT_EQ(box.first().error().text, c.error);
    EXPECT_EQ(box.first().error().kind, Failure::Kind::invalid_request);
    EXPECT_TRUE(sink.events().empty());
    // Nothing was written or created for a refused call.
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".config"));
}

// A list that passes the profile checks, for cases whose fault lies in another argument such as
// filePath or returnSaved.
const json good_profiles = json::parse(
    R"([{"id":"1","name":"n","host":"h","username":"u","password":"p","port":21,
         "protocol":"ftp","basePath":"/"}])");

// Takes any JSON value, so a case can choose how the port is wrong: the text "21" is reported as
// an invalid type, while the integer -1 has the right type and is reported as an invalid value.
json profiles_with_port(json port) {
    json list = good_profiles;
    list[0]["port"] = std::move(port);
    return list;
}

// An upload request with one field replaced.
json config_with(const char* key, json value) {
    json config = upload_config(21, "/tmp");
    // Indexing a JSON object inserts a key that is absent, so this also adds optional fields that
    // the base request lacks, such as "update" or "connections".
    config[key] = std::move(value);
    return config;
}

// Near misses are deliberate: "filepath" and "file_path" must count as a missing "filePath", and
// an argument list that is an array reads as a missing key. The number cases sit just outside the
// range 1..8, at 0 and 9. export_profiles_checked_first lacks filePath as well, yet expects the
// complaint about profiles, which fixes the order of the checks. A nested pair such as
// {{"profiles", 5}} becomes a JSON object, because each inner list is a pair that starts with a
// string.
INSTANTIATE_TEST_SUITE_P(
    Cases, DispatcherArguments,
    testing::Values(
        ArgumentCase{"save_missing", "save_profiles", json::object(),
                     "invalid args `profiles` for command `save_profiles`: command save_profiles "
                     "missing required key profiles"},
        ArgumentCase{"save_args_not_object", "save_profiles", json::array(),
                     "invalid args `profiles` for command `save_profiles`: command save_profiles "
                     "missing required key profiles"},
        ArgumentCase{"save_not_list",
                     "save_profiles",
                     {{"profiles", json::object()}},
                     "invalid args `profiles` for command `save_profiles`: invalid type: map, "
                     "expected a sequence"},
        ArgumentCase{"save_port_text",
                     "save_profiles",
                     {{"profiles", profiles_with_port("21")}},
                     "invalid args `profiles` for command `save_profiles`: invalid type: string "
                     "\"21\", expected u16"},
        ArgumentCase{"save_port_negative",
                     "save_profiles",
                     {{"profiles", profiles_with_port(-1)}},
                     "invalid args `profiles` for command `save_profiles`: invalid value: "
                     "integer `-1`, expected u16"},
        ArgumentCase{"export_underscore_key",
                     "export_profiles",
                     {{"profiles", good_profiles}, {"file_path", "/tmp/x.json"}},
                     "invalid args `filePath` for command `export_profiles`: command "
                     "export_profiles missing required key filePath"},
        ArgumentCase{"export_profiles_checked_first",
                     "export_profiles",
                     {{"profiles", 5}},
                     "invalid args `profiles` for command `export_profiles`: invalid type: "
                     "integer `5`, expected a sequence"},
        ArgumentCase{"export_path_number",
                     "export_profiles",
                     {{"profiles", good_profiles}, {"filePath", 7}},
                     "invalid args `filePath` for command `export_profiles`: invalid type: "
                     "integer `7`, expected a string"},
        ArgumentCase{"import_missing",
                     "import_profiles",
                     {{"filepath", "/tmp/x.json"}},
                     "invalid args `filePath` for command `import_profiles`: command "
                     "import_profiles missing required key filePath"},
        ArgumentCase{"list_path_number",
                     "list_folder_contents",
                     {{"path", 5}},
                     "invalid args `path` for command `list_folder_contents`: invalid type: "
                     "integer `5`, expected a string"},
        ArgumentCase{"list_path_null",
                     "list_folder_contents",
                     {{"path", nullptr}},
                     "invalid args `path` for command `list_folder_contents`: invalid type: "
                     "null, expected a string"},
        ArgumentCase{"list_charset_unknown",
                     "list_folder_contents",
                     {{"path", "/tmp"}, {"withUnreadable", true}, {"charset", "ascii"}},
                     "invalid args `charset` for command `list_folder_contents`: invalid value: "
                     "string \"ascii\", expected \"auto\", \"utf-8\" or \"latin-1\""},
        ArgumentCase{"check_missing", "check_remote_dir", json::object(),
                     "invalid args `config` for command `check_remote_dir`: command "
                     "check_remote_dir missing required key config"},
        ArgumentCase{"check_port_text",
                     "check_remote_dir",
                     {{"config", config_with("port", "21")}},
                     "invalid args `config` for command `check_remote_dir`: invalid type: "
                     "string \"21\", expected u16"},
        ArgumentCase{"upload_field_missing",
                     "upload_folder",
                     {{"config", {{"host", "h"}}}},
                     "invalid args `config` for command `upload_folder`: missing field "
                     "`username`"},
        ArgumentCase{"upload_update_other_mode",
                     "upload_folder",
                     {{"config", config_with("update", "all")}},
                     "invalid args `config` for command `upload_folder`: invalid value for "
                     "`update`: string \"all\", expected \"changed\""},
        ArgumentCase{"upload_update_not_text",
                     "upload_folder",
                     {{"config", config_with("update", true)}},
                     "invalid args `config` for command `upload_folder`: invalid value for "
                     "`update`: boolean `true`, expected \"changed\""},
        ArgumentCase{"upload_charset_unknown",
                     "upload_folder",
                     {{"config", config_with("charset", "latin1")}},
                     "invalid args `config` for command `upload_folder`: invalid value for "
                     "`charset`: string \"latin1\", expected \"auto\", \"utf-8\" or \"latin-1\""},
        ArgumentCase{"check_charset_not_text",
                     "check_remote_dir",
                     {{"config", config_with("charset", 1)}},
                     "invalid args `config` for command `check_remote_dir`: invalid value for "
                     "`charset`: integer `1`, expected \"auto\", \"utf-8\" or \"latin-1\""},
        ArgumentCase{"upload_connections_none",
                     "upload_folder",
                     {{"config", config_with("connections", 0)}},
                     "invalid args `config` for command `upload_folder`: invalid value: "
                     "integer `0`, expected connections 1..8"},
        ArgumentCase{"upload_connections_too_many",
                     "upload_folder",
                     {{"config", config_with("connections", 9)}},
                     "invalid args `config` for command `upload_folder`: invalid value: "
                     "integer `9`, expected connections 1..8"},
        ArgumentCase{"upload_connections_fraction",
                     "upload_folder",
                     {{"config", config_with("connections", 2.5)}},
                     "invalid args `config` for command `upload_folder`: invalid type: "
                     "floating point `2.5`, expected connections 1..8"},
        ArgumentCase{"upload_connections_text",
                     "upload_folder",
                     {{"config", config_with("connections", "3")}},
                     "invalid args `config` for command `upload_folder`: invalid type: "
                     "string \"3\", expected connections 1..8"},
        ArgumentCase{"upload_files_per_session_zero",
                     "upload_folder",
                     {{"config", config_with("sftp_files_per_session", 0)}},
                     "invalid args `config` for command `upload_folder`: invalid value: "
                     "integer `0`, expected sftp_files_per_session 1..8"},
        ArgumentCase{"upload_files_per_session_text",
                     "upload_folder",
                     {{"config", config_with("sftp_files_per_session", "4")}},
                     "invalid args `config` for command `upload_folder`: invalid type: "
                     "string \"4\", expected sftp_files_per_session 1..8"},
        ArgumentCase{"language_missing", "set_language", json::object(),
                     "invalid args `language` for command `set_language`: command set_language "
                     "missing required key language"},
        ArgumentCase{"language_unknown",
                     "set_language",
                     {{"language", "de"}},
                     "invalid args `language` for command `set_language`: invalid value: "
                     "string \"de\", expected \"it\" or \"en\""},
        ArgumentCase{"save_return_saved_text",
                     "save_profiles",
                     {{"profiles", good_profiles}, {"returnSaved", "yes"}},
                     "invalid args `returnSaved` for command `save_profiles`: invalid type: "
                     "string \"yes\", expected a boolean"},
        ArgumentCase{"save_password_kept_unknown",
                     "save_profiles",
                     {{"profiles", json::array({json::parse(R"({"id":"1","name":"n","host":"h",
                         "username":"u","password":"","port":21,"protocol":"ftp","basePath":"/",
                         "passwordKept":"keychain"})")})}},
                     "invalid args `profiles` for command `save_profiles`: invalid value for "
                     "`passwordKept`: string \"keychain\", expected \"store\" or \"ask\""},
        ArgumentCase{
            "export_include_passwords_number",
            "export_profiles",
            {{"profiles", good_profiles}, {"filePath", "/tmp/x.json"}, {"includePasswords", 1}},
            "invalid args `includePasswords` for command `export_profiles`: invalid "
            "type: integer `1`, expected a boolean"},
        ArgumentCase{"upload_password_from_profile_number",
                     "upload_folder",
                     {{"config", config_with("password_from_profile", 5)}},
                     "invalid args `config` for command `upload_folder`: invalid type: integer "
                     "`5`, expected a string for `password_from_profile`"},
        ArgumentCase{"check_password_from_profile_null",
                     "check_remote_dir",
                     {{"config", config_with("password_from_profile", nullptr)}},
                     "invalid args `config` for command `check_remote_dir`: invalid type: null, "
                     "expected a string for `password_from_profile`"},
        ArgumentCase{"upload_config_list",
                     "upload_folder",
                     {{"config", json::array()}},
                     "invalid args `config` for command `upload_folder`: invalid type: "
                     "sequence, expected struct UploadConfig"}),
    [](const testing::TestParamInfo<ArgumentCase>& info) { return info.param.name; });

// The preview names what the chosen character set cannot carry beside the
// files; the plain listing's answer stays the list of names.
TEST(Dispatcher, FolderPreviewNamesFilesTheCharsetCannotCarry) {
    testing_support::TempHome home;
    testing_support::RecordingSink sink;
    commands::Dispatcher dispatcher(sink);
    const std::filesystem::path folder = home.path() / "site";
    std::filesystem::create_directories(folder);
    // The names are UTF-8 bytes. The first holds U+00E8, which Latin-1 can carry as one byte; the
    // second holds U+540D, far above Latin-1's last code point U+00FF, so only that file belongs
    // in outside_charset.
    for (const char* name : {"caff\xC3\xA8.txt", "\xE5\x90\x8D.html"}) {
        // The temporary stream closes at the end of the statement, so each file is complete on
        // disk before the folder is listed.
        std::ofstream(folder / name) << "x";
    }
    const json path = folder.string();
    const auto preview = call(dispatcher, "list_folder_contents",
                              {{"path", path}, {"withUnreadable", true}, {"charset", "latin-1"}});
    ASSERT_TRUE(preview.has_value()) << preview.error().text;
    EXPECT_EQ(*preview,
              "{\"files\":[\"caff\xC3\xA8.txt\"],\"unreadable\":[],"
              "\"outside_charset\":[\"\xE5\x90\x8D.html\"]}");
    // The same folder and charset without withUnreadable: the charset alone must neither change
    // the form of the answer nor drop a name.
    const auto plain =
        call(dispatcher, "list_folder_contents", {{"path", path}, {"charset", "latin-1"}});
    ASSERT_TRUE(plain.has_value());
    // Both files must be there. The preview's object would have size 3, one for each key, so 2
    // rules out that form too.
    EXPECT_EQ(json::parse(*plain).size(), 2u);
}

TEST(Dispatcher, UnknownNamesAreNotFound) {
    testing_support::RecordingSink sink;
    commands::Dispatcher dispatcher(sink);
    // Names must match exactly: a capital letter, a trailing space or camel case is enough to make
    // a known command unknown.
    for (std::string name : {"foo", "Load_profiles", "load_profiles ", "loadProfiles", ""}) {
        auto answer = call(dispatcher, name);
        ASSERT_FALSE(answer);
        // The name comes back unchanged in the message, so the trailing space of "load_profiles "
        // stays visible before "not found".
        EXPECT_EQ(answer.error().text, "Command " + name + " not found");
        EXPECT_EQ(answer.error().kind, Failure::Kind::invalid_request);
    }
}

// The page's language reaches the event sink, where the desktop shell reads it.
TEST(Dispatcher, SetLanguageTellsTheEventSink) {
    testing_support::RecordingSink sink;
    commands::Dispatcher dispatcher(sink);
    for (const char* language : {"en", "it"}) {
        const auto answer = call(dispatcher, "set_language", {{"language", language}});
        ASSERT_TRUE(answer.has_value()) << answer.error().text;
        // A command with nothing to return still answers with JSON text, here the four characters
        // null.
        EXPECT_EQ(*answer, "null");
    }
    using Event = std::pair<std::string, std::string>;
    // Comparing the whole list checks the order as well, and that each call emitted one event and
    // nothing else did.
    EXPECT_EQ(sink.events(), (std::vector<Event>{{"page-language", R"({"language":"en"})"},
                                                 {"page-language", R"({"language":"it"})"}}));
}

TEST(Dispatcher, InlineCommandsAnswerOnceOnTheCallingThreadBeforeReturning) {
    testing_support::TempHome home;
    testing_support::RecordingSink sink;
    commands::Dispatcher dispatcher(sink);
    for (std::string command : {"load_profiles", "list_folder_contents", "import_profiles"}) {
        AnswerBox box;
        // One argument object serves all three commands, each of which takes the keys it knows.
        // Whether the command succeeds is not checked, so a failed import of the nonexistent file
        // counts as an answer too.
        dispatcher.dispatch(command, {{"path", home.path().string()}, {"filePath", "/nonexistent"}},
                            box.responder());
        // There is no wait before this check: the answer must already be there when dispatch
        // returns. The thread comparison below catches a worker that merely happened to be quick.
        ASSERT_EQ(box.count(), 1u) << command;
        EXPECT_EQ(box.answering_thread(), std::this_thread::get_id()) << command;
    }
}

// The failure text the tasks must report, in Italian around the server's reply. It quotes the line
// that SilentServer::hang_up sends, so the two must change together.
constexpr std::string_view refused_service =
    "Connessione fallita: Invalid response: [421] 421 Service not available.";

// A TCP peer that accepts connections and says nothing until told to.
class SilentServer {
  public:
    SilentServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed address leaves the port at 0, which lets the kernel pick a free one, so tests
        // running in parallel do not collide. getsockname below writes the chosen port back into
        // this same structure.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            // A constructor cannot use the fatal ASSERT macros, which return from the function, so
            // the failure is recorded and the test runs on.
            ADD_FAILURE() << "cannot listen on loopback";
        }
        port_ = ntohs(address.sin_port);
    }
    ~SilentServer() {
        // Closes only what hang_up has not already closed and removed from the list.
        for (int connection : connections_) {
            ::close(connection);
        }
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }

    // Waits for the next client and keeps its connection open without a greeting, which leaves the
    // client's session waiting. Returns false when the limit passes or accepting fails, so a
    // missing client cannot block the test forever.
    bool accept_one(std::chrono::seconds limit) {
        pollfd ready{listener_, POLLIN, 0};
        // poll counts in milliseconds: a limit of 30 seconds becomes 30000.
        if (::poll(&ready, 1, static_cast<int>(limit.count() * 1000)) != 1) {
            return false;
        }
        int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            return false;
        }
        connections_.push_back(connection);
        return true;
    }
    // Refuses every waiting client and hangs up, which ends their sessions.
    void hang_up() {
        // Only the accepted connections end here. The listener stays open, so tasks that start
        // later can still connect and be refused by another accept_one and hang_up.
        for (int connection : connections_) {
            // sizeof counts the closing NUL, 29 bytes in all; one less sends just the 28 bytes of
            // the reply line with its CR LF.
            static constexpr char bye[] = "421 Service not available.\r\n";
            (void)!::write(connection, bye, sizeof bye - 1);
            ::close(connection);
        }
        // Forgetting the descriptors keeps the destructor or a second hang_up from closing the
        // same numbers again, which by then may belong to another connection of this process.
        connections_.clear();
    }

  private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    // There is no lock, so only one thread at a time may accept or hang up. The destruction test
    // keeps to this by making its own accept calls before it starts the refusing thread, and by
    // joining that thread before the server goes.
    std::vector<int> connections_;
};

TEST(Dispatcher, TaskCommandsRunOnWorkersWhileInlineCommandsStillAnswer) {
    testing_support::TempHome home;
    testing_support::RecordingSink sink;
    SilentServer server;
    AnswerBox upload;
    AnswerBox check;
    {
        commands::Dispatcher dispatcher(sink);
        json config = upload_config(server.port(), home.path().string());
        dispatcher.dispatch("upload_folder", {{"config", config}}, upload.responder());
        dispatcher.dispatch("check_remote_dir", {{"config", config}}, check.responder());
        // Both tasks are connected and waiting for the greeting at the same time.
        ASSERT_TRUE(server.accept_one(answer_limit));
        // A second connection while the first is still without its greeting proves that two
        // workers run at once; a single worker would be stuck in the first task and this wait
        // would time out.
        ASSERT_TRUE(server.accept_one(answer_limit));
        EXPECT_EQ(upload.count(), 0u);
        EXPECT_EQ(check.count(), 0u);

        // These calls must answer although both tasks are still blocked on the server. A fresh
        // home has no saved profiles and nothing to list, so both answers are empty lists.
        EXPECT_EQ(call(dispatcher, "load_profiles"), "[]");
        EXPECT_EQ(call(dispatcher, "list_folder_contents", {{"path", home.path().string()}}),
                  R"([])");
        // Checked again to show that the inline answers did not come after the tasks had finished:
        // both were pending the whole time.
        EXPECT_EQ(upload.count(), 0u);
        EXPECT_EQ(check.count(), 0u);

        // Hanging up is what lets the tasks end. It has to come before the scope closes, since
        // destroying the dispatcher waits for them.
        server.hang_up();
        ASSERT_TRUE(upload.wait_for_answer(answer_limit));
        ASSERT_TRUE(check.wait_for_answer(answer_limit));
    }
    for (AnswerBox* box : {&upload, &check}) {
        ASSERT_EQ(box->count(), 1u);
        // The reverse of the inline test: a task's answer must come from a thread other than the
        // one that dispatched it.
        EXPECT_NE(box->answering_thread(), std::this_thread::get_id());
        ASSERT_FALSE(box->first().has_value());
        EXPECT_EQ(box->first().error().text, refused_service);
    }
}

// Tasks that are still connected to a silent server, and tasks queued behind
// them, all run and answer before the dispatcher is gone.
TEST(Dispatcher, DestroyingTheDispatcherWaitsForQueuedTasksToAnswer) {
    testing_support::TempHome home;
    testing_support::RecordingSink sink;
    SilentServer server;
    // All five boxes exist before the first dispatch and the vector never grows afterwards, so no
    // box moves while a task may still answer into it.
    std::vector<AnswerBox> boxes(5);
    std::promise<void> destroying;
    // Declared outside the scope because the thread has to keep refusing clients while the
    // dispatcher's destructor blocks this one; it can only be joined after that.
    std::thread refuser;
    {
        // Two workers for five tasks: two tasks connect at once, and the other three cannot start
        // until a worker is free.
        commands::Dispatcher dispatcher(sink, 2);
        for (AnswerBox& box : boxes) {
            dispatcher.dispatch("check_remote_dir",
                                {{"config", upload_config(server.port(), home.path().string())}},
                                box.responder());
        }
        // Both workers hold a connection; three tasks wait in the queue.
        ASSERT_TRUE(server.accept_one(answer_limit));
        ASSERT_TRUE(server.accept_one(answer_limit));
        // No task may have answered yet, otherwise the destructor would have less to wait for than
        // the test claims.
        for (AnswerBox& box : boxes) {
            ASSERT_EQ(box.count(), 0u);
        }
        // Once the dispatcher is being destroyed, the server refuses each
        // connection, the two waiting ones first.
        refuser = std::thread([&] {
            destroying.get_future().wait();
            server.hang_up();
            // Starts at 2 because the hang_up above has served the first two tasks. For i = 2, 3
            // and 4 it takes one queued task each, as a freed worker connects, and refuses it at
            // once. If a client never comes, accept_one gives up and ends the loop, so the join
            // below still returns.
            for (std::size_t i = 2; i < boxes.size() && server.accept_one(answer_limit); ++i) {
                server.hang_up();
            }
        });
        // Must be the last statement in the scope: the destructor runs next and blocks this
        // thread, so the signal could not be given any later.
        destroying.set_value();
    }
    // The thread holds references to the promise, the server and the boxes, so it has to end
    // before they do and before the results are read.
    refuser.join();
    for (AnswerBox& box : boxes) {
        // All five must have answered exactly once with the server's refusal. A queued task that
        // was dropped would leave a count of 0, and one that was cancelled with some other error
        // would fail the text check.
        ASSERT_EQ(box.count(), 1u);
        ASSERT_FALSE(box.first().has_value());
        EXPECT_EQ(box.first().error().text, refused_service);
    }
}

}  // namespace
}  // namespace orvane
