// The folder transfer loop, its path rules and payloads, and the FTP reply
// parsing, without a network peer: the session here is a recording stand-in
// for the loop's view of a server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include <fmt/format.h>

#include "tests/support/transfer_test_support.hpp"
#include "transfer/ftp/ftp_reply.hpp"
#include "transfer/jobs/upload_job.hpp"
#include "transfer/local/upload_walk.hpp"
#include "transfer/run/lane.hpp"
#include "transfer/run/progress.hpp"
#include "transfer/run/stderr_diagnostics.hpp"
#include "transfer/run/transfer_loop.hpp"
#include "transfer/session/remote_path.hpp"

namespace orvane::transfer {
namespace {

using orvane::testing::RecordingSink;
using orvane::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Each row is checked in two steps: the remote path and the display name are joined into the
// file's path, and the folder chain is then worked out from that joined path, not from the two
// inputs. An error in the join would therefore show up in the chain as well.
TEST(RemotePaths, FilePathAndFolderChain) {
    struct Case {
        std::string remote_path, display, file;
        std::vector<std::string> chain;
    };
    // The joined path and the chain treat slashes differently. Trailing slashes of the remote path
    // are trimmed, so "/site//" and "a.txt" give "/site/a.txt", but a double slash inside it
    // stays, as in "/a//b/c.txt", while the chain skips the empty part and gives "/a", "/a/b". A
    // backslash in the display name becomes a slash and so adds a folder. A relative path stays
    // relative, yet its chain starts at the root.
    const Case cases[] = {
        {"/_app/", "css/site.css", "/_app/css/site.css", {"/_app", "/_app/css"}},
        {"/", "index.html", "/index.html", {}},
        {"", "index.html", "/index.html", {}},
        {"/site//", "a.txt", "/site/a.txt", {"/site"}},
        {"/x", "a\\b.txt", "/x/a/b.txt", {"/x", "/x/a"}},
        {"/my site", "index.html", "/my site/index.html", {"/my site"}},
        {"/a//b", "c.txt", "/a//b/c.txt", {"/a", "/a/b"}},
        {"rel/dir", "f", "rel/dir/f", {"/rel", "/rel/dir"}},
        {"/single/", "", "/single/", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remote_path + " + " + c.display);
        std::string file = remote_file_path(c.remote_path, c.display);
        EXPECT_EQ(file, c.file);
        EXPECT_EQ(remote_folder_chain(file), c.chain);
    }
    // Having a parent is not the same as having folders to create: "/index.html" has the root as
    // its parent, although its chain in the table above is empty.
    EXPECT_FALSE(has_parent_folder("/"));
    EXPECT_TRUE(has_parent_folder("/index.html"));
}

// A request that names no count of connections gets the one default,
// whether the page sent it or code built it; "connections":1 asks for the
// single sequence of commands, any more shares the files out.
TEST(UploadRequests, ConnectionsHaveOneDefaultAndOneIsTheSingleSequence) {
    // The key "connections" is left out on purpose; every other key stays the same for both halves
    // of the test, so a change in the decoded shape can come from that key alone.
    nlohmann::json request = {{"host", "h"},       {"username", "u"},   {"password", "p"},
                              {"port", 21u},       {"protocol", "ftp"}, {"remote_path", "/"},
                              {"local_path", "/x"}};
    auto decoded = decode_upload_config(request);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->connections, UploadConfig{}.connections);
    EXPECT_EQ(decoded->connections, kDefaultConnections);
    // This also pins the default to a value above one, because a count of one would give the other
    // shape.
    EXPECT_EQ(shape_of(*decoded), RunShape::shared_out);

    request["connections"] = 1;
    decoded = decode_upload_config(request);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->connections, 1u);
    EXPECT_EQ(shape_of(*decoded), RunShape::one_by_one);
}

// The payloads are compared as whole strings rather than parsed, so a change in key order or an
// added space fails here even though the JSON would mean the same. The second case has a quote and
// a backslash in the file name, which must come out escaped.
TEST(UploadPayloads, CompactJsonInKeyOrder) {
    EXPECT_EQ(upload_progress_json(1, 3, "css/site.css", "success"),
              R"({"current":1,"total":3,"filename":"css/site.css","status":"success"})");
    EXPECT_EQ(upload_progress_json(2, 2, "a \"b\"\\c.txt", "error"),
              R"({"current":2,"total":2,"filename":"a \"b\"\\c.txt","status":"error"})");
    EXPECT_EQ(upload_complete_json(0, "/site/"), R"({"total_files":0,"remote_path":"/site/"})");
}

// take_reply removes one whole reply from the front of the buffer and leaves the rest for the next
// call. It has three outcomes: a reply, nothing yet because the end has not arrived, or an error
// for a malformed line.
TEST(FtpReplies, TakeReply) {
    struct Case {
        std::string input;
        int code;  // 0: incomplete, -1: malformed
        std::string text;
        std::string rest;
    };
    // A code followed by a dash opens a reply of several lines, which ends at the line with the
    // same code and a space; the lines between are kept in the text. An incomplete reply leaves
    // the buffer untouched, so that more bytes can be appended and the call repeated. A malformed
    // line is consumed: "22" goes and "331 x" stays. A line feed without a carriage return counts
    // as malformed, and spaces at the end of a reply are trimmed from its text.
    const Case cases[] = {
        {"220 Ready\r\n", 220, "220 Ready", ""},
        {"220 Ready  \r\n331 next\r\n", 220, "220 Ready", "331 next\r\n"},
        {"220-Welcome\r\n second\r\n220 Ready\r\nX", 220, "220-Welcome\r\n second\r\n220 Ready",
         "X"},
        {"220-Welcome\r\n220-still\r\n", 0, "", "220-Welcome\r\n220-still\r\n"},
        {"220 Ready", 0, "", "220 Ready"},
        {"220\r\n", 220, "220", ""},
        {"22\r\n331 x\r\n", -1, "", "331 x\r\n"},
        {"2x0 Ready\r\n", -1, "", ""},
        {"220\n", -1, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // take_reply changes the string it is given, so it works on a copy and the row keeps its
        // input for the trace.
        std::string buffer = c.input;
        auto reply = take_reply(buffer);
        if (c.code == -1) {
            ASSERT_FALSE(reply.has_value());
            EXPECT_EQ(reply.error().text, "Response contains an invalid syntax");
            EXPECT_EQ(reply.error().kind, Failure::Kind::invalid_reply);
        } else if (c.code == 0) {
            // The outer value says that nothing was malformed, the empty inner one that the reply
            // is still incomplete. A caller has to test both before it reads a code.
            ASSERT_TRUE(reply.has_value());
            EXPECT_FALSE(reply->has_value());
        } else {
            ASSERT_TRUE(reply.has_value() && reply->has_value());
            EXPECT_EQ((*reply)->code, c.code);
            EXPECT_EQ((*reply)->text, c.text);
        }
        EXPECT_EQ(buffer, c.rest);
    }
    // The code appears twice because the reply's text keeps its own code at the front.
    EXPECT_EQ(invalid_response({530, "530 Login incorrect."}),
              "Invalid response: [530] 530 Login incorrect.");
}

// The port is the fifth number times 256 plus the sixth: 117 * 256 + 48 = 30000. The four address
// numbers have no effect on the result.
TEST(FtpReplies, PassivePort) {
    EXPECT_EQ(parse_passive_port("227 Entering Passive Mode (127,0,0,1,117,48)."), 30000);
    EXPECT_EQ(parse_passive_port("227 =(10,0,0,1,0,21)"), 21);
    // The first pair of brackets does not hold six numbers, so the search has to go on to the
    // second pair instead of giving up.
    EXPECT_EQ(parse_passive_port("227 (x) then (1,2,3,4,5,6)"), 5 * 256 + 6);
    EXPECT_EQ(parse_passive_port("227 Entering Passive Mode"), std::nullopt);
    // The last three cases each break one rule: a number above 255, five numbers instead of six,
    // and a missing closing bracket. All give no port rather than a wrong one.
    EXPECT_EQ(parse_passive_port("227 (127,0,0,1,256,1)"), std::nullopt);
    EXPECT_EQ(parse_passive_port("227 (127,0,0,1,1)"), std::nullopt);
    EXPECT_EQ(parse_passive_port("227 (127,0,0,1,1,2"), std::nullopt);
}

// Sizes cover the full unsigned 64-bit range. The largest value, 18446744073709551615, is
// accepted, and one more gives no size instead of wrapping round to 0. Spaces after the digits are
// allowed, any other character there makes the reply unusable.
TEST(FtpReplies, SizeReply) {
    EXPECT_EQ(parse_size_reply("213 1234"), 1234u);
    EXPECT_EQ(parse_size_reply("213 0  "), 0u);
    EXPECT_EQ(parse_size_reply("213 18446744073709551615"), 18446744073709551615u);
    EXPECT_EQ(parse_size_reply("213 18446744073709551616"), std::nullopt);
    EXPECT_EQ(parse_size_reply("213 size unknown"), std::nullopt);
    EXPECT_EQ(parse_size_reply("213"), std::nullopt);
    EXPECT_EQ(parse_size_reply("213 12x"), std::nullopt);
}

// Protocol keys are matched exactly, so a different case or a stray space is enough for a refusal.
TEST(UploadFolder, UnknownProtocolKeysAreRefusedWithoutNetwork) {
    for (const char* key : {"FTP", "ftp ", " sftp", "SFTP", "Ftps", "", "scp"}) {
        SCOPED_TRACE(key);
        RecordingSink sink;
        EXPECT_EQ(parse_protocol(key), std::nullopt);
        // The folder does not exist, which by itself would give a completion with no files. The
        // error below and the empty sink show that the protocol is judged before the run reports
        // anything.
        UploadConfig config{"127.0.0.1", "u", "p", 1, parse_protocol(key), "/x", "/nonexistent"};
        auto result = upload_folder(config, sink);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().text, "Protocollo non supportato. Usa FTP, FTPS o SFTP.");
        EXPECT_TRUE(sink.events().empty());
    }
}

// Records what the loop asks of a session and answers from a small script.
class RecordingSession : public TransferSession {
  public:
    // With both traits true, store errors go to the diagnostics and the session is closed before
    // the completion event. Tests that need the other behaviour switch off a single trait by name.
    SessionTraits session_traits{true, true};
    // A hook set here replaces the whole default body of store_file, so nothing is added to
    // `stored`. The default size check then finds no entry and passes the file.
    std::function<std::expected<void, Failure>(const std::string&, LocalFile&)> on_store;
    std::function<std::optional<std::string>(const std::string&)> on_size;
    std::function<void(const std::vector<std::string>&)> on_dirs;
    std::vector<std::string> calls;
    // Remote path to the bytes received. store_file fills it, check_stored_size compares against
    // it and remove_file erases from it.
    std::map<std::string, std::string> stored;
    RecordingSink* sink = nullptr;  // to see where close_session falls among the events

    SessionTraits traits() const override { return session_traits; }
    // The whole chain goes into a single entry, for example "dirs /site /site/css", so one string
    // comparison checks both the folders and their order. The hook runs after the entry is
    // recorded.
    void ensure_remote_dirs(const std::vector<std::string>& chain) override {
        std::string call = "dirs";
        for (const auto& folder : chain) {
            call += " " + folder;
        }
        calls.push_back(call);
        if (on_dirs) {
            on_dirs(chain);
        }
    }
    std::expected<void, Failure> store_file(const std::string& remote, LocalFile& file) override {
        calls.push_back("store " + remote);
        if (on_store) {
            return on_store(remote, file);
        }
        std::string bytes;
        std::byte buffer[3];  // small on purpose: several chunks per file
        for (;;) {
            auto got = file.read(buffer);
            if (!got || *got == 0) {
                break;
            }
            bytes.append(reinterpret_cast<const char*>(buffer), *got);
        }
        stored[remote] = bytes;
        return {};
    }
    // No value means that the file is fine; otherwise the returned text is the line that the loop
    // prints before it marks the file as failed.
    std::optional<std::string> check_stored_size(const std::string& remote, const std::string& name,
                                                 std::uint64_t local_size) override {
        calls.push_back("size " + remote);
        if (on_size) {
            return on_size(remote);
        }
        auto found = stored.find(remote);
        if (found == stored.end() || found->second.size() == local_size) {
            return std::nullopt;
        }
        return ftp_size_mismatch_line(name, local_size, found->second.size());
    }
    std::function<std::expected<void, Failure>(const std::string&)> on_remove;
    // The bytes are forgotten whatever the hook answers, so a test of a failing removal has to
    // look at the result and the diagnostics, not at `stored`.
    std::expected<void, Failure> remove_file(const std::string& remote) override {
        calls.push_back("remove " + remote);
        stored.erase(remote);
        return on_remove ? on_remove(remote) : std::expected<void, Failure>{};
    }
    // The number of events seen so far is written into the entry, which shows whether the close
    // came before or after the completion event. Without a sink the entry reads "close after 0
    // events", whatever was emitted.
    void close_session() override {
        calls.push_back(
            fmt::format("close after {} events", sink ? sink->events_but_bytes().size() : 0));
    }
    // No loss is ever reported here, so these tests stay clear of the path that reopens a
    // connection.
    std::optional<Failure> connection_loss() const override { return std::nullopt; }
};

class TransferLoop : public ::testing::Test {
  protected:
    TempDir local;
    RecordingSink sink;
    RecordingSession session;
    StderrDiagnostics diagnostics;
    // The slash at the end of the remote path is deliberate: the completion event repeats the path
    // as given, while the stored paths must not end up with a double slash. The local path is
    // filled in by SetUp, once the folder is known.
    UploadConfig config{"h", "u", "p", 21, Protocol::ftp, "/site/", ""};

    void SetUp() override {
        config.local_path = local.path().string();
        // The single sequence, file after file.
        config.connections = 1;
        session.sink = &sink;
    }
    // Captures stderr around the run. GoogleTest allows one stderr capture at a time, so a test
    // that captures for itself calls run_transfer_loop directly instead of going through here.
    std::expected<void, Failure> run(std::string* errors = nullptr, orvane::StopToken stop = {}) {
        ::testing::internal::CaptureStderr();
        auto result = run_transfer_loop(session, config, sink, diagnostics, stop);
        std::string captured = ::testing::internal::GetCapturedStderr();
        if (errors) {
            *errors = captured;
        }
        return result;
    }
};

TEST_F(TransferLoop, SendsEveryRegularFileAndSkipsLinks) {
    local.write("index.html", "<html>");
    local.write(".htaccess", "deny");
    local.write("css/site.css", "body{}");
    local.write("css/deep/x.js", "");
    // Both links point at things inside the tree, so following either would send a file twice
    // under another name and raise the total above 4.
    std::filesystem::create_symlink(local.path() / "index.html", local.path() / "link.html");
    std::filesystem::create_directory_symlink(local.path() / "css", local.path() / "linked-css");

    std::string errors;
    ASSERT_TRUE(run(&errors).has_value());
    EXPECT_EQ(errors, "");
    EXPECT_EQ(session.stored, (std::map<std::string, std::string>{{"/site/index.html", "<html>"},
                                                                  {"/site/.htaccess", "deny"},
                                                                  {"/site/css/site.css", "body{}"},
                                                                  {"/site/css/deep/x.js", ""}}));
    // Each file asks for its whole folder chain again, then is stored, then sized.
    auto at = [&](const std::string& call) {
        // Gives the position of the first matching call, or the number of calls if there is none.
        // A missing "dirs" entry therefore makes the comparison below fail, since one past the end
        // cannot equal a position.
        return std::find(session.calls.begin(), session.calls.end(), call) - session.calls.begin();
    };
    EXPECT_EQ(at("dirs /site /site/css /site/css/deep") + 1, at("store /site/css/deep/x.js"));
    EXPECT_EQ(at("store /site/css/deep/x.js") + 1, at("size /site/css/deep/x.js"));
    // index.html and .htaccess both lie directly in the root folder, and each asks for that folder
    // itself.
    EXPECT_EQ(std::count(session.calls.begin(), session.calls.end(), "dirs /site"), 2);

    auto events = sink.events_but_bytes();
    ASSERT_EQ(events.size(), 5u);
    // The names are gathered in a set because the order of the walk is up to the file system; only
    // the counter has a fixed order.
    std::set<std::string> names;
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(events[i].first, "upload-progress");
        auto payload = nlohmann::json::parse(events[i].second);
        EXPECT_EQ(payload["current"], i + 1);
        EXPECT_EQ(payload["total"], 4);
        EXPECT_EQ(payload["status"], "success");
        names.insert(payload["filename"]);
    }
    EXPECT_EQ(names,
              (std::set<std::string>{"index.html", ".htaccess", "css/site.css", "css/deep/x.js"}));
    EXPECT_EQ(events[4], (std::pair<std::string, std::string>{
                             "upload-complete", R"({"total_files":4,"remote_path":"/site/"})"}));
    EXPECT_EQ(session.calls.back(), "close after 4 events");  // FTP closes before completing
}

// Shared out (several connections asked for; without an opener the session
// is the only lane), every folder is made once before the first file, in the
// order the walk met them, and the files go largest first without folder
// steps of their own.
TEST_F(TransferLoop, SharedOutMakesEveryFolderFirstThenSendsLargestFirst) {
    local.write("a/x.txt", "");
    local.write("b/c/y.txt", "");
    local.write("top.txt", "123");
    // The file of the folder the walk meets last is made the largest, so
    // that largest first and walk order disagree.
    const FolderWalk walk = collect_local_files(config.local_path);
    // Takes the first file that is not top.txt and looks at the first part of its relative path,
    // which is either "a" or "b".
    const auto b_first = std::find_if(walk.files.begin(), walk.files.end(), [](const auto& file) {
                             return file.relative.front() != "top.txt";
                         })->relative.front() == "b";
    const std::string a_file = "/site/a/x.txt";
    const std::string b_file = "/site/b/c/y.txt";
    // If "b" comes first, a/x.txt gets 10 bytes and b/c/y.txt gets 5; otherwise the sizes are
    // swapped. top.txt has 3 bytes and goes last either way. Rewriting contents adds no folder
    // entries, so the order found above is still expected to hold.
    local.write(b_first ? "a/x.txt" : "b/c/y.txt", "1234567890");
    local.write(b_first ? "b/c/y.txt" : "a/x.txt", "12345");
    config.connections = 3;

    ASSERT_TRUE(run().has_value());

    // All folders are asked for in one call, parents before children, and the shared root appears
    // once instead of once per file.
    const std::string folders =
        b_first ? "dirs /site /site/b /site/b/c /site/a" : "dirs /site /site/a /site/b /site/b/c";
    const std::string& largest = b_first ? a_file : b_file;
    const std::string& middle = b_first ? b_file : a_file;
    EXPECT_EQ(session.calls,
              (std::vector<std::string>{folders, "store " + largest, "size " + largest,
                                        "store " + middle, "size " + middle, "store /site/top.txt",
                                        "size /site/top.txt", "close after 3 events"}));
}

TEST_F(TransferLoop, EmptyOrMissingFolderCompletesWithNoFiles) {
    std::filesystem::create_directory(local.path() / "only-folders");
    // The target has to exist: a broken link would be named in the completion, and the exact
    // comparison below would fail.
    std::filesystem::create_symlink("/etc/hostname", local.path() / "a-link");
    for (const std::string& path : {local.path().string(), local.path().string() + "/missing"}) {
        SCOPED_TRACE(path);
        // Each pass gets a new sink and a new session, so the events and calls of the first path
        // cannot be mistaken for those of the second.
        RecordingSink empty_sink;
        RecordingSession empty_session;
        config.local_path = path;
        ASSERT_TRUE(run_transfer_loop(empty_session, config, empty_sink, diagnostics).has_value());
        EXPECT_EQ(empty_sink.events(),
                  (std::vector<std::pair<std::string, std::string>>{
                      {"upload-complete", R"({"total_files":0,"remote_path":"/site/"})"}}));
        EXPECT_EQ(empty_session.calls, std::vector<std::string>{"close after 0 events"});
    }
}

// When the local path is itself a file, its name relative to the root is empty. Joining "/site"
// and an empty name gives "/site/", and the event carries the empty file name too.
TEST_F(TransferLoop, SingleFileRootMapsToTrimmedRemotePathAndSlash) {
    config.local_path = local.write("only.txt", "x").string();
    ASSERT_TRUE(run().has_value());
    EXPECT_EQ(session.stored.count("/site/"), 1u);
    EXPECT_EQ(nlohmann::json::parse(sink.events()[0].second)["filename"], "");
}

TEST_F(TransferLoop, StoreFailureIsReportedAndTheRunGoesOn) {
    local.write("a/1.txt", "1");
    local.write("a/2.txt", "22");
    local.write("a/3.txt", "333");
    session.on_store = [](const std::string& remote, LocalFile&) -> std::expected<void, Failure> {
        if (remote == "/site/a/2.txt") {
            return std::unexpected(Failure{Failure::Kind::refused,
                                           "Invalid response: [553] 553 Could not create file."});
        }
        return {};
    };
    // The store hook keeps no bytes, so the size check is told outright that every file is fine,
    // which leaves the refusal as the sole cause of an error.
    session.on_size = [](const std::string&) { return std::optional<std::string>(); };

    // The trait decides only whether the line appears on stderr; the events must be the same in
    // both passes.
    for (bool logs : {true, false}) {
        SCOPED_TRACE(logs);
        session.session_traits.logs_store_errors = logs;
        RecordingSink run_sink;
        session.sink = &run_sink;
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(run_transfer_loop(session, config, run_sink, diagnostics).has_value());
        std::string errors = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(errors, logs ? "Upload error for a/2.txt: Invalid response: [553] 553 Could not "
                                 "create file.\n"
                               : "");
        auto events = run_sink.events();
        ASSERT_EQ(events.size(), 4u);
        for (int i = 0; i < 3; ++i) {
            auto payload = nlohmann::json::parse(events[i].second);
            EXPECT_EQ(payload["current"], i + 1);
            // The failed file is found by name and not by position, because the walk may meet the
            // three files in any order.
            EXPECT_EQ(payload["status"], payload["filename"] == "a/2.txt" ? "error" : "success");
        }
        // The total counts all three files, the failed one included. A refusal by the server adds
        // no "unreadable" list, unlike a file that could not be read locally.
        EXPECT_EQ(events[3].second, R"({"total_files":3,"remote_path":"/site/"})");
    }
}

// The session's line is printed and the file marked as failed; no line is success.
TEST_F(TransferLoop, SizeCheckOutcomes) {
    local.write("f.txt", "hello");
    const std::optional<std::string> lines[] = {std::nullopt,
                                                "Size mismatch for f.txt: local=5 remote=4"};
    for (const auto& line : lines) {
        SCOPED_TRACE(line.value_or("none"));
        RecordingSink run_sink;
        session.on_size = [&](const std::string&) { return line; };
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(run_transfer_loop(session, config, run_sink, diagnostics).has_value());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), line ? *line + "\n" : "");
        EXPECT_EQ(nlohmann::json::parse(run_sink.events_but_bytes().at(0).second)["status"],
                  line ? "error" : "success");
    }
}

// Each protocol writes the server's size its own way.
TEST(SizeMismatchLines, AreEachProtocolsOwn) {
    EXPECT_EQ(ftp_size_mismatch_line("f.txt", 5, 4), "Size mismatch for f.txt: local=5 remote=4");
    EXPECT_EQ(sftp_size_mismatch_line("f.txt", 5, 6),
              "Size mismatch for f.txt: local=5 remote=Some(6)");
    EXPECT_EQ(sftp_size_mismatch_line("f.txt", 5, std::nullopt),
              "Size mismatch for f.txt: local=5 remote=None");
}

TEST_F(TransferLoop, FileVanishingAfterTheListIsThatFilesErrorAndTheRunGoesOn) {
    local.write("d1/a.txt", "a");
    local.write("d2/b.txt", "b");
    local.write("d3/c.txt", "c");
    // Whichever file comes second in walk order disappears once its folders are requested.
    int dirs_calls = 0;
    std::string removed;
    // In the single sequence there is one folder request per file, so the second call belongs to
    // the second file. For a chain ending in "/site/d2" the folder is "d2", and its only entry is
    // the file to remove. The file is thus already in the list but gone before it is sent.
    session.on_dirs = [&](const std::vector<std::string>& chain) {
        if (++dirs_calls == 2) {
            std::string folder = chain.back().substr(std::string("/site/").size());
            auto dir = local.path() / folder;
            removed = std::filesystem::directory_iterator(dir)->path().string();
            std::filesystem::remove(removed);
        }
    };
    std::string errors;
    ASSERT_TRUE(run(&errors).has_value());
    const std::string name = std::filesystem::relative(removed, local.path()).generic_string();
    const std::string reason = "No such file or directory (os error 2)";
    EXPECT_EQ(errors, fmt::format("Upload error for {}: {}\n", name, reason));
    auto events = sink.events();
    ASSERT_EQ(events.size(), 4u);
    // The bytes of the failed file still count as done: one byte for the first file and one for
    // this one make 2 of 3. That way the progress can reach its total even when files fail. The
    // doubled braces are how fmt writes a literal brace.
    EXPECT_EQ(
        events[1].second,
        fmt::format(R"({{"current":2,"total":3,"filename":"{}","status":"error","message":"{}",)"
                    R"("bytes_done":2,"bytes_total":3}})",
                    name, reason));
    EXPECT_EQ(nlohmann::json::parse(events[2].second)["status"], "success");
    // The completion names the file among what could not be read.
    EXPECT_EQ(
        events[3].second,
        fmt::format(
            R"({{"total_files":3,"remote_path":"/site/","unreadable":[{{"name":"{}","kind":"file","reason":"{}"}}]}})",
            name, reason));
    // The missing file is noticed before the session is asked to store it, so no empty file is
    // left on the server.
    EXPECT_EQ(std::count(session.calls.begin(), session.calls.end(), "store /site/" + name), 0);
    EXPECT_EQ(session.calls.back(), "close after 3 events");
}

// A failure of kind local_read is treated differently from a refusal: the event also carries the
// reason as "message", and the completion lists the file as unreadable.
TEST_F(TransferLoop, ReadErrorWhileStreamingIsThatFilesError) {
    local.write("a.txt", "a");
    local.write("b.txt", "b");
    session.on_store = [](const std::string& remote, LocalFile&) -> std::expected<void, Failure> {
        if (remote == "/site/a.txt") {
            return std::unexpected(
                Failure{Failure::Kind::local_read, "Input/output error (os error 5)"});
        }
        return {};
    };
    std::string errors;
    ASSERT_TRUE(run(&errors).has_value());
    EXPECT_EQ(errors, "Upload error for a.txt: Input/output error (os error 5)\n");
    auto events = sink.events();
    ASSERT_EQ(events.size(), 3u);
    // Keyed by name, since either file may be sent first.
    std::map<std::string, nlohmann::json> by_name;
    for (std::size_t i = 0; i < 2; ++i) {
        auto payload = nlohmann::json::parse(events[i].second);
        by_name[payload["filename"]] = payload;
    }
    EXPECT_EQ(by_name["a.txt"]["status"], "error");
    EXPECT_EQ(by_name["a.txt"]["message"], "Input/output error (os error 5)");
    EXPECT_EQ(by_name["b.txt"]["status"], "success");
    EXPECT_FALSE(by_name["b.txt"].contains("message"));
    auto complete = nlohmann::json::parse(events[2].second);
    // The raw string needs a delimiter of its own, because the text contains a closing bracket
    // followed by a quote, which would end a plain raw string too early.
    EXPECT_EQ(
        complete["unreadable"],
        nlohmann::json::parse(
            R"json([{"name":"a.txt","kind":"file","reason":"Input/output error (os error 5)"}])json"));
}

// A link whose target is missing is reported as "link" with the reason, while a working link is
// skipped without a word. Neither counts in the total, which stays at 1.
TEST_F(TransferLoop, BrokenLinksAreNamedInTheCompletion) {
    local.write("index.html", "x");
    std::filesystem::create_symlink(local.path() / "gone.css", local.path() / "style.css");
    std::filesystem::create_symlink(local.path() / "index.html", local.path() / "fine-link");
    ASSERT_TRUE(run().has_value());
    auto events = sink.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(
        events[1].second,
        R"json({"total_files":1,"remote_path":"/site/","unreadable":[{"name":"style.css","kind":"link","reason":"No such file or directory (os error 2)"}]})json");
}

TEST_F(TransferLoop, SessionsThatCloseAfterCompletion) {
    local.write("a.txt", "a");
    session.session_traits.closes_before_completion = false;
    ASSERT_TRUE(run().has_value());
    // The two events are the progress of the one file and the completion; a close before the
    // completion would have counted 1.
    EXPECT_EQ(session.calls.back(), "close after 2 events");
}

// A stop requested while the second file streams: that file is cut short at
// its next read and removed, no later file starts, "upload-cancelled" ends
// the events, and a removal that fails is named on the diagnostics.
TEST_F(TransferLoop, StopInTheMiddleOfAFile) {
    local.write("a.txt", "first");
    local.write("b.txt", "second file, several reads long");
    local.write("c.txt", "third");
    const std::optional<std::string> removal_failures[] = {std::nullopt, "550 Permission denied"};
    for (const auto& removal_failure : removal_failures) {
        SCOPED_TRACE(removal_failure.value_or("removed"));
        // The sink, the session and the stop source are created anew for each pass, because a stop
        // once requested cannot be taken back.
        RecordingSink run_sink;
        RecordingSession stopped;
        orvane::StopSource stop;
        int stores = 0;
        std::string cut_short;
        // The second file gets one successful read, then the stop, and the loop below passes on
        // the error of its next read. Every file is longer than the 4-byte buffer (the shortest
        // has 5 bytes), so whichever comes second still has data left when the stop arrives.
        stopped.on_store = [&](const std::string& remote, LocalFile& file) {
            std::byte buffer[4];
            if (++stores == 2) {
                cut_short = remote;
                EXPECT_TRUE(file.read(buffer).has_value());
                stop.request_stop();
            }
            for (;;) {
                auto got = file.read(buffer);
                if (!got) {
                    // The type is spelled out because the lambda has no declared return type, and
                    // all its return statements must agree on one.
                    return std::expected<void, Failure>(std::unexpected(got.error()));
                }
                if (*got == 0) {
                    return std::expected<void, Failure>{};
                }
            }
        };
        stopped.on_remove = [&](const std::string&) -> std::expected<void, Failure> {
            if (removal_failure) {
                return std::unexpected(Failure{Failure::Kind::refused, *removal_failure});
            }
            return {};
        };
        ::testing::internal::CaptureStderr();
        auto result = run_transfer_loop(stopped, config, run_sink, diagnostics, stop.get_token());
        const std::string errors = ::testing::internal::GetCapturedStderr();

        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, Failure::Kind::cancelled);
        EXPECT_EQ(result.error().text, "Upload annullato.");
        EXPECT_EQ(stores, 2) << "a file started after the stop";
        EXPECT_EQ(stopped.calls.back(), "close after 0 events");
        // The removal comes directly before the close, as it needs the session to be still open.
        EXPECT_EQ(stopped.calls.at(stopped.calls.size() - 2), "remove " + cut_short);
        auto events = run_sink.events_but_bytes();
        // The file that was cut short gets no progress event, and "done" counts the one finished
        // file out of three.
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].first, "upload-progress");
        EXPECT_EQ(events[1],
                  (std::pair<std::string, std::string>{
                      "upload-cancelled", R"({"done":1,"total":3,"remote_path":"/site/"})"}));
        // A removal that fails adds this line and changes nothing else; the result and the events
        // above are the same in both passes.
        EXPECT_EQ(errors, removal_failure ? fmt::format("Could not remove the partly sent file "
                                                        "{}: {}\n",
                                                        cut_short, *removal_failure)
                                          : "");
    }
}

// A stop requested before the run starts: nothing is sent at all.
TEST_F(TransferLoop, StopBeforeTheFirstFile) {
    local.write("a.txt", "a");
    orvane::StopSource stop;
    stop.request_stop();
    auto result = run(nullptr, stop.get_token());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, Failure::Kind::cancelled);
    EXPECT_TRUE(session.stored.empty());
    // The folder is still walked, so the total is 1, but no progress event comes before the
    // cancellation.
    EXPECT_EQ(sink.events(),
              (std::vector<std::pair<std::string, std::string>>{
                  {"upload-cancelled", R"({"done":0,"total":1,"remote_path":"/site/"})"}}));
}

}  // namespace
}  // namespace orvane::transfer
