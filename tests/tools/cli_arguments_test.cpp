// orvane-cli's command line: every option of deploy, check and profiles list,
// each conflict and each refusal with its text; destination URLs; which exit
// status each failure kind gives; the progress and summary lines; and that
// --help and the manual page name every option and exit status.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "tools/cli/command_line.hpp"
#include "tools/cli/deploy_report.hpp"
#include "tools/cli/destination.hpp"
#include "tools/cli/exit_status.hpp"
#include "tools/cli/help_text.hpp"
#include "tools/cli/progress_text.hpp"
#include "tools/cli/run_tally.hpp"

namespace orvane::cli {
namespace {

using namespace std::chrono_literals;

// Has the shape --trust-host-key demands: SHA256: and 43 characters, the unpadded base64 of 32
// bytes.
constexpr std::string_view kHostKey = "SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s";
// Written as 32 upper-case hex pairs with colons, the form in which the parser hands a fingerprint
// back. The accepted cases below rely on this when they type the same digits differently.
constexpr std::string_view kCertificate =
    "F5:85:BB:D4:9C:C6:6A:D8:C1:11:CC:6A:E6:AB:A2:58:3F:67:D3:82:21:29:35:39:42:BB:50:B2:D8:B6:A8:"
    "D9";

// The views point into `words`, so the strings have to outlive the call; the program name is not
// among them.
std::expected<CommandLine, std::string> parse(const std::vector<std::string>& words) {
    std::vector<std::string_view> views(words.begin(), words.end());
    return parse_command_line(views);
}

// One line that says everything the parser decided, so that a case states
// its expectation in full.
std::string described(const CommandLine& line) {
    // A verb other than deploy and check is described as "profiles list", so a new verb needs its
    // own branch here.
    std::string text = line.verb == Verb::deploy  ? "deploy"
                       : line.verb == Verb::check ? "check"
                                                  : "profiles list";
    // Stops before the other fields, since a line with --help may lack its destination and folder.
    // Even deploy shows no keys then.
    if (line.help) {
        return text + " help";
    }
    if (!line.profile.empty()) {
        text += " profile=" + line.profile;
        // The path is shown here just for a profile, where it overrides the saved one. With a
        // server it is already part of the server's label.
        if (!line.remote_path.empty()) {
            text += " path=" + line.remote_path;
        }
    }
    if (line.server) {
        text += " " + server_label(*line.server);
    }
    if (!line.local_dir.empty()) {
        text += " dir=" + line.local_dir;
    }
    if (!line.password_file.empty()) {
        text += " password-file=" + line.password_file;
    }
    if (!line.trust_host_key.empty()) {
        text += " host-key=" + line.trust_host_key;
    }
    if (!line.trust_certificate.empty()) {
        text += " certificate=" + line.trust_certificate;
    }
    if (line.json) {
        text += " json";
    }
    if (line.verb == Verb::deploy) {
        // Starts as an object, so that dump() would give {} and not null if no key were added. The
        // library sorts object keys by name, so the expected text runs from "charset" to "update"
        // whatever the order of the options on the command line.
        nlohmann::json keys = nlohmann::json::object();
        add_deploy_keys(keys, line.deploy);
        text += " keys=" + keys.dump();
    }
    return text;
}

// `words` is the command line without the program name, and `decided` is the exact text
// described() has to give for it.
struct Accepted {
    std::vector<std::string> words;
    std::string decided;
};

// Covers the ways to write the same thing: an option's value after a space or after =, the folder
// before or after the options, the destination as a URL, as a profile or in separate options. A
// server without a port gets 21 for ftp and ftps, and 22 for sftp.
TEST(CliArguments, AcceptedCommandLines) {
    // What a deploy without further options asks for: publish is the one key sent by default, and
    // the others appear when their option is given. The command line spells the value at-end, the
    // request key at_end.
    const std::string at_end = R"(keys={"publish":"at_end"})";
    const std::string host_key(kHostKey);
    // Repeated --exclude options collect into one list in the order given. After -- a word that
    // starts with dashes is a folder, and so is a lone - in the folder's place, though as the
    // value of --password-file it is kept as that option's value.
    for (
        const Accepted& c : std::vector<Accepted>{
            {{"deploy", "--url", "sftp://deploy@www.example.com/var/www", "build"},
             "deploy sftp://deploy@www.example.com:22/var/www dir=build " + at_end},
            {{"deploy", "--url=ftp://u@h:2121/", "site"},
             "deploy ftp://u@h:2121/ dir=site " + at_end},
            {{"deploy", "site", "--url", "ftps://u@h/x"},
             "deploy ftps://u@h:21/x dir=site " + at_end},
            {{"deploy", "--protocol", "sftp", "--host", "h", "--user", "u", "--remote-path", "/p",
              "d"},
             "deploy sftp://u@h:22/p dir=d " + at_end},
            {{"deploy", "--protocol=ftps", "--host=h", "--port=990", "--user=u", "--remote-path=/",
              "d"},
             "deploy ftps://u@h:990/ dir=d " + at_end},
            {{"deploy", "--profile", "shop", "d"}, "deploy profile=shop dir=d " + at_end},
            {{"deploy", "--profile", "shop", "--remote-path", "/x/", "d"},
             "deploy profile=shop path=/x/ dir=d " + at_end},
            // Every deploy option, each as its request key.
            {{"deploy", "--url", "ftp://u@h/p", "--update", "changed", "--publish", "direct",
              "--connections", "8", "--exclude", "*.map", "--exclude=node_modules/", "--secrets",
              "publish", "--delete-stale", "--dry-run", "--charset", "latin-1", "d"},
             "deploy ftp://u@h:21/p dir=d "
             R"(keys={"charset":"latin-1","connections":8,"delete_stale":true,"dry_run":true,)"
             R"("exclude":["*.map","node_modules/"],"publish":"direct","secrets":"publish",)"
             R"("update":"changed"})"},
            {{"deploy", "--url", "ftp://u@h/p", "--publish", "at-end", "--connections", "1",
              "--secrets", "skip", "d"},
             R"(deploy ftp://u@h:21/p dir=d keys={"connections":1,"publish":"at_end","secrets":"skip"})"},
            {{"deploy", "--url", "sftp://u@h/p", "--trust-host-key", host_key, "--password-file",
              "-", "--json", "d"},
             "deploy sftp://u@h:22/p dir=d password-file=- host-key=" + host_key + " json " +
                 at_end},
            // A fingerprint as openssl prints it, in lower case or without colons.
            {{"check", "--url", "ftps://u@h/p", "--trust-certificate",
              "sha256:f585bbd49cc66ad8c111cc6ae6aba2583f67d38221293539"
              "42bb50b2d8b6a8d9"},
             "check ftps://u@h:21/p certificate=" + std::string(kCertificate)},
            {{"check", "--url", "ftps://u@h/p", "--trust-certificate",
              "SHA256:" + std::string(kCertificate)},
             "check ftps://u@h:21/p certificate=" + std::string(kCertificate)},
            {{"deploy", "--url", "sftp://u@h/p", "--", "--odd-folder"},
             "deploy sftp://u@h:22/p dir=--odd-folder " + at_end},
            {{"deploy", "--url", "sftp://u@h/p", "-"}, "deploy sftp://u@h:22/p dir=- " + at_end},
            {{"check", "--profile", "shop", "--json"}, "check profile=shop json"},
            {{"profiles", "list"}, "profiles list"},
            {{"profiles", "list", "--json"}, "profiles list json"},
            // --help wins over what is missing.
            {{"deploy", "--help"}, "deploy help"},
            {{"check", "-h"}, "check help"},
            {{"profiles", "list", "--help"}, "profiles list help"},
        }) {
        auto line = parse(c.words);
        // Must be an ASSERT, because the next line dereferences the result. The message is built
        // when the check fails, so error() is not called on a line that was accepted.
        ASSERT_TRUE(line) << fmt::format("{}", fmt::join(c.words, " ")) << ": " << line.error();
        EXPECT_EQ(described(*line), c.decided) << fmt::format("{}", fmt::join(c.words, " "));
    }
}

// `text` is compared whole with the parser's error, so a change of wording there has to be made
// here too.
struct Refused {
    std::vector<std::string> words;
    std::string text;
};

// Several cases also fix which complaint comes first. `deploy --port 0 d` has no usable
// destination either, yet the answer is about the port: a bad value is reported before a missing
// destination.
TEST(CliArguments, RefusedCommandLinesSayWhy) {
    // Expected when no part of a destination is given. Once one part is there, the error names a
    // missing one instead: --host, --user and --remote-path without --protocol give "--protocol is
    // missing".
    const std::string no_destination =
        "no destination: give --profile NAME, --url URL, or --protocol, --host, --user and "
        "--remote-path";
    // The parser has to know --password in order to refuse it with this text, both as `--password
    // secret` and as `--password=secret`; otherwise the user would read "unknown option" and not
    // learn where the password goes.
    const std::string no_password_option =
        "there is no --password: the process list would show it to every user of this "
        "computer; give it in ORVANE_PASSWORD or with --password-file";
    // This is the option word itself and the next constant is its value, so the cases below read
    // `url, sftp` for a complete destination.
    const std::string url = "--url";
    const std::string sftp = "sftp://u@h/p";
    // An option that needs a value does not swallow the next option: in `--url --json d` the error
    // is that --url has no value. An option given twice is refused even with the same value, as
    // with the repeated --url, while --exclude may repeat. Number limits are tried just outside
    // the range: 0 and 65536 for the port, 0 and 9 for the connections. Protocol names are matched
    // by case here, so `FTP` is refused, although a URL's scheme may be in capitals.
    for (const Refused& c : std::vector<Refused>{
             {{}, "missing verb"},
             {{"upload", "d"}, "unknown verb `upload`"},
             {{"profiles"}, "profiles takes `list`: orvane-cli profiles list"},
             {{"profiles", "show"}, "profiles takes `list`: orvane-cli profiles list"},
             {{"deploy", "d"}, no_destination},
             {{"check"}, no_destination},
             {{"deploy", url, sftp, "--bogus", "d"}, "unknown option `--bogus`"},
             {{"deploy", url, sftp, "-v", "d"}, "unknown option `-v`"},
             {{"deploy", url, sftp, "--password", "secret", "d"}, no_password_option},
             {{"deploy", url, sftp, "--password=secret", "d"}, no_password_option},
             {{"check", url, sftp, "--update", "changed"}, "--update is not an option of check"},
             {{"check", url, sftp, "--dry-run"}, "--dry-run is not an option of check"},
             {{"profiles", "list", url, sftp}, "--url is not an option of profiles list"},
             {{"deploy", url, sftp, url, sftp, "d"}, "--url is given twice"},
             {{"deploy", url, sftp, "--connections", "2", "--connections", "3", "d"},
              "--connections is given twice"},
             {{"deploy", url, sftp, "--dry-run=yes", "d"}, "--dry-run takes no value"},
             {{"deploy", "d", url}, "--url needs a value: --url URL"},
             {{"deploy", url, "--json", "d"}, "--url needs a value: --url URL"},
             {{"deploy", url, sftp, "d", "--exclude"},
              "--exclude needs a value: --exclude PATTERN"},
             {{"deploy", "--protocol", "FTP", "d"}, "--protocol is ftp, ftps or sftp, not `FTP`"},
             {{"deploy", "--port", "0", "d"}, "--port is a number from 1 to 65535, not `0`"},
             {{"deploy", "--port", "65536", "d"},
              "--port is a number from 1 to 65535, not `65536`"},
             {{"deploy", "--port", "22x", "d"}, "--port is a number from 1 to 65535, not `22x`"},
             {{"deploy", url, sftp, "--connections", "9", "d"},
              "--connections is a number from 1 to 8, not `9`"},
             {{"deploy", url, sftp, "--connections", "0", "d"},
              "--connections is a number from 1 to 8, not `0`"},
             {{"deploy", url, sftp, "--update", "all", "d"}, "--update takes `changed`, not `all`"},
             {{"deploy", url, sftp, "--publish", "at_end", "d"},
              "--publish is at-end or direct, not `at_end`"},
             {{"deploy", url, sftp, "--secrets", "keep", "d"},
              "--secrets is skip or publish, not `keep`"},
             {{"deploy", url, "ftp://u@h/p", "--charset", "ascii", "d"},
              "--charset is auto, utf-8 or latin-1, not `ascii`"},
             {{"deploy", url, sftp, "--trust-host-key", "SHA256:short", "d"},
              "--trust-host-key takes a fingerprint as ssh-keygen -lf prints it, SHA256: and 43 "
              "characters, not `SHA256:short`"},
             {{"deploy", url, sftp, "--trust-host-key", "MD5:" + std::string(39, 'a'), "d"},
              "--trust-host-key takes a fingerprint as ssh-keygen -lf prints it, SHA256: and 43 "
              "characters, not `MD5:" +
                  std::string(39, 'a') + "`"},
             {{"deploy", url, "ftps://u@h/p", "--trust-certificate", "AB:CD", "d"},
              "--trust-certificate takes a SHA-256 fingerprint, 64 hex digits with or without "
              "colons (openssl x509 -fingerprint -sha256 prints it), not `AB:CD`"},
             {{"deploy", url, sftp, "--exclude=", "d"}, "--exclude needs a pattern"},
             {{"deploy", "--profile=", "d"}, "--profile needs the name of a saved profile"},
             {{"deploy", "--host=", "d"}, "--host needs a host name or address"},
             {{"deploy", "--user=", "d"}, "--user needs a login name"},
             {{"deploy", "--remote-path=", "d"},
              "--remote-path needs a folder on the server (/ for the one the login starts in)"},
             {{"deploy", url, sftp, "--password-file=", "d"},
              "--password-file needs a file (- for standard input)"},
             // The destination in two forms.
             {{"deploy", "--profile", "p", url, sftp, "d"},
              "--url cannot go with --profile, which names the server already"},
             {{"deploy", "--profile", "p", "--port", "22", "d"},
              "--port cannot go with --profile, which names the server already"},
             {{"deploy", url, sftp, "--remote-path", "/x", "d"},
              "--remote-path cannot go with --url, which names the whole destination"},
             {{"deploy", url, sftp, "--user", "v", "d"},
              "--user cannot go with --url, which names the whole destination"},
             {{"deploy", "--host", "h", "--user", "u", "--remote-path", "/", "d"},
              "--protocol is missing: a destination without --profile or --url needs --protocol, "
              "--host, --user and --remote-path"},
             {{"deploy", "--protocol", "ftp", "--host", "h", "--user", "u", "d"},
              "--remote-path is missing: a destination without --profile or --url needs "
              "--protocol, --host, --user and --remote-path"},
             // The folder.
             {{"deploy", url, sftp}, "LOCAL_DIR is missing: the folder whose files are deployed"},
             {{"deploy", url, sftp, "a", "b"}, "one LOCAL_DIR only, not `a` and `b`"},
             {{"deploy", sftp, "build"}, "give the destination URL with --url: `sftp://u@h/p`"},
             {{"check", url, sftp, "build"},
              "check takes no folder or other argument, only options: `build`"},
             // Options that do not fit the protocol.
             {{"deploy", url, sftp, "--charset", "utf-8", "d"},
              "--charset is for FTP and FTPS: SFTP names are always UTF-8"},
             {{"deploy", url, "ftps://u@h/p", "--trust-host-key", std::string(kHostKey), "d"},
              "--trust-host-key is for SFTP servers; an FTPS server shows a certificate "
              "(--trust-certificate)"},
             {{"check", url, sftp, "--trust-certificate", std::string(kCertificate)},
              "--trust-certificate is for FTPS servers; an SFTP server shows a host key "
              "(--trust-host-key)"},
             {{"check", url, "ftp://u@h/p", "--trust-certificate", std::string(kCertificate)},
              "--trust-certificate is for FTPS servers; plain FTP has no certificate"},
             // A URL the parser refuses stops the command line (the cases of the URL are below).
             {{"deploy", url, "sftp://u:pw@h/p", "d"},
              "the URL holds a password, which would show in the process list: give it in "
              "ORVANE_PASSWORD or with --password-file"},
         }) {
        auto line = parse(c.words);
        // Joined before the checks because both messages need it.
        const std::string shown = fmt::format("{}", fmt::join(c.words, " "));
        // A line that was wrongly accepted ends the test here, since error() below is valid just
        // for a refused one. The message then shows what the parser made of it.
        ASSERT_FALSE(line) << shown << " was accepted as " << described(*line);
        EXPECT_EQ(line.error(), c.text) << shown;
    }
}

struct UrlCase {
    std::string url;
    std::string outcome;  // the server's fields, or the refusal
};

// Decoding and refusal share one table. The refusals here are the full texts that the command line
// passes on for a bad --url, as the password case in the test above shows.
TEST(DestinationUrl, DecodedOrRefusedWithTheReason) {
    // Turns either result into one string, so that a case needs a single expectation. "refused: "
    // marks an error; otherwise the decoded fields are joined with |, as in "ftps|u|h|990|/p".
    const auto outcome = [](const std::string& url) -> std::string {
        auto server = parse_destination_url(url);
        if (!server) {
            return "refused: " + server.error();
        }
        // These are the fields after decoding: `d%40x` has become `d@x`, and an IPv6 host has lost
        // its brackets.
        return fmt::format("{}|{}|{}|{}|{}", transfer::protocol_key(server->protocol), server->user,
                           server->host, server->port, server->remote_path);
    };
    for (const UrlCase& c : std::vector<UrlCase>{
             {"sftp://deploy@www.example.com/var/www", "sftp|deploy|www.example.com|22|/var/www"},
             {"SFTP://u@h:2222/", "sftp|u|h|2222|/"},
             {"ftp://u@h/p", "ftp|u|h|21|/p"},
             {"ftps://u@h:990/p", "ftps|u|h|990|/p"},
             {"sftp://d%40x@h/my%20site%2fsub/", "sftp|d@x|h|22|/my site/sub/"},
             {"sftp://first.last@corp.example@h/p", "sftp|first.last@corp.example|h|22|/p"},
             {"sftp://u@[::1]:2222/p", "sftp|u|::1|2222|/p"},
             {"sftp://u@[fe80::1%25eth0]/p", "sftp|u|fe80::1%eth0|22|/p"},
             {"sftp://u@h/caf%C3%A9", "sftp|u|h|22|/café"},
             {"www.example.com/x",
              "refused: `www.example.com/x` is not a URL: write sftp://USER@HOST/PATH, ftp://... "
              "or ftps://..."},
             {"http://u@h/x", "refused: the URL's scheme `http` is none of sftp, ftp and ftps"},
             {"sftp://u:pw@h/x",
              "refused: the URL holds a password, which would show in the process list: give it "
              "in ORVANE_PASSWORD or with --password-file"},
             {"sftp://u:@h/x",
              "refused: the URL holds a password, which would show in the process list: give it "
              "in ORVANE_PASSWORD or with --password-file"},
             {"sftp://h/x", "refused: the URL names no user: write it as USER@HOST"},
             {"sftp://@h/x", "refused: the URL names no user: write it as USER@HOST"},
             {"sftp://u@/x", "refused: the URL names no host"},
             {"sftp://u@:22/x", "refused: the URL names no host"},
             {"sftp://u@h:0/x", "refused: the URL's port `0` is not a number from 1 to 65535"},
             {"sftp://u@h:65536/x",
              "refused: the URL's port `65536` is not a number from 1 to 65535"},
             {"sftp://u@h:22a/x", "refused: the URL's port `22a` is not a number from 1 to 65535"},
             {"sftp://u@h:/x", "refused: the URL's port is empty after the colon"},
             {"sftp://u@[::1/x", "refused: the URL's IPv6 address has no closing ]"},
             {"sftp://u@[::1]22/x",
              "refused: the URL has something after its IPv6 address other than :PORT"},
             {"sftp://u@h",
              "refused: the URL names no folder: end it with /PATH (a lone / for the folder the "
              "login starts in)"},
             {"sftp://u@h/x?y=1",
              "refused: the URL has a query or a fragment (? or #): write them in a folder name "
              "as %3F and %23"},
             {"sftp://u@h/x#top",
              "refused: the URL has a query or a fragment (? or #): write them in a folder name "
              "as %3F and %23"},
             {"sftp://u@h/a%2",
              "refused: the URL's path has a bad %-escape at `%2`: write % as %25"},
             {"sftp://u@h/a%zz",
              "refused: the URL's path has a bad %-escape at `%zz`: write % as %25"},
             {"sftp://u%4@h/a",
              "refused: the URL's user has a bad %-escape at `%4`: write % as %25"},
             {"sftp://u@h/a%00b",
              "refused: the URL's path holds a NUL or a line break, which no server name takes"},
             {"sftp://u@h/a%0D%0AQUIT",
              "refused: the URL's path holds a NUL or a line break, which no server name takes"},
             {"sftp://u@h/%ff", "refused: the URL's path is not UTF-8 text once decoded"},
         }) {
        // An EXPECT, so one wrong URL does not hide the results of those after it.
        EXPECT_EQ(outcome(c.url), c.outcome) << c.url;
    }
}

// The status a pipeline branches on follows from the failure's kind and
// where it happened, never from its text.
TEST(CliExitStatus, FromTheFailureKindAndPhase) {
    using Kind = Failure::Kind;
    // One failure with its two expected statuses: when it happens while connecting, and when it
    // happens during the upload.
    struct Case {
        Failure failure;
        ExitStatus at_connect;
        ExitStatus during_upload;
    };
    // The phase matters for three kinds: timeout, connection_lost and invalid_reply. A timeout
    // gives not_connected at first, but connection_lost once the upload runs. For tls the third
    // member decides: with ErrorKind::certificate the status is trust_refused, without it
    // not_connected. The text is "x" in each row, so it cannot influence the result.
    for (const Case& c : std::vector<Case>{
             {{Kind::unreachable, "x"}, ExitStatus::not_connected, ExitStatus::not_connected},
             {{Kind::auth_refused, "x"}, ExitStatus::not_connected, ExitStatus::not_connected},
             {{Kind::timeout, "x"}, ExitStatus::not_connected, ExitStatus::connection_lost},
             {{Kind::connection_lost, "x"}, ExitStatus::not_connected, ExitStatus::connection_lost},
             {{Kind::invalid_reply, "x"}, ExitStatus::not_connected, ExitStatus::failed},
             {{Kind::host_key, "x"}, ExitStatus::trust_refused, ExitStatus::trust_refused},
             {{Kind::tls, "x", ErrorKind::certificate},
              ExitStatus::trust_refused,
              ExitStatus::trust_refused},
             {{Kind::tls, "x"}, ExitStatus::not_connected, ExitStatus::not_connected},
             {{Kind::cancelled, "x"}, ExitStatus::cancelled, ExitStatus::cancelled},
             {{Kind::invalid_request, "x"}, ExitStatus::usage, ExitStatus::usage},
             {{Kind::refused, "x", ErrorKind::permission_denied},
              ExitStatus::failed,
              ExitStatus::failed},
             {{Kind::local_read, "x"}, ExitStatus::failed, ExitStatus::failed},
             {{Kind::local_write, "x", ErrorKind::local_disk_full},
              ExitStatus::failed,
              ExitStatus::failed},
             {{Kind::internal, "x"}, ExitStatus::failed, ExitStatus::failed},
         }) {
        // The message holds the kind as a number. tls stands in two rows, so for that number the
        // expected status tells which row failed.
        EXPECT_EQ(exit_status_of(c.failure, Phase::connect), c.at_connect)
            << static_cast<int>(c.failure.kind);
        EXPECT_EQ(exit_status_of(c.failure, Phase::upload), c.during_upload)
            << static_cast<int>(c.failure.kind);
    }
    // One status each, so that a pipeline can tell them apart.
    EXPECT_EQ(static_cast<int>(ExitStatus::done), 0);
    // These numbers are what scripts compare with. The test of the help and the manual at the end
    // of the file repeats them as literals, so a change has to be made in both places and in both
    // texts.
    EXPECT_EQ(static_cast<int>(ExitStatus::failed), 1);
    EXPECT_EQ(static_cast<int>(ExitStatus::usage), 2);
    EXPECT_EQ(static_cast<int>(ExitStatus::not_connected), 3);
    EXPECT_EQ(static_cast<int>(ExitStatus::trust_refused), 4);
    EXPECT_EQ(static_cast<int>(ExitStatus::partial), 5);
    EXPECT_EQ(static_cast<int>(ExitStatus::connection_lost), 6);
    // Shells report this number for a command ended by SIGINT, 128 + 2, so an interrupted run
    // looks the same to a script either way.
    EXPECT_EQ(static_cast<int>(ExitStatus::cancelled), 130);
}

// One tally lives through a whole run, so the expectations build on the events fed before them and
// the order of the calls matters. The elapsed time is passed in as an argument, which keeps the
// speeds independent of the real clock.
TEST(CliProgress, TallyFromTheEventsAndTheLinesItMakes) {
    RunTally tally;
    // A payload that is not valid JSON makes parse throw, which fails the test.
    const auto feed = [&](std::string_view event, const char* payload) {
        tally.observe(event, nlohmann::json::parse(payload));
    };
    // With no byte counts and no files reported there is nothing to work out a share from.
    EXPECT_EQ(progress_line(tally, 0ms), "sending...");
    // 1048576 of 6291456 bytes is one sixth, 16.67%, and shows as 16%: the share is cut, not
    // rounded. No time has passed, so the line has no speed and no time left.
    feed("upload-bytes", R"({"bytes_done":1048576,"bytes_total":6291456})");
    // Bytes before the first file's outcome: how many files is not known yet.
    EXPECT_EQ(progress_line(tally, 0ms), "1.0 MiB of 6.0 MiB (16%), 0 files done");
    // bytes_done is a running total, not the size of this file. The events of this run report 1,
    // 2, 2.5 and 3 MiB, and the line below shows 3.0 MiB, the latest value, not their sum of 8.5.
    feed(
        "upload-progress",
        R"({"current":1,"total":10,"filename":"a","status":"success","bytes_done":2097152,"bytes_total":6291456})");
    // A failed file still moves the running total, here to 2.5 MiB, and leaves its name, message
    // and kind in `failures`.
    feed(
        "upload-progress",
        R"({"current":2,"total":10,"filename":"b c","status":"error","message":"553 no","kind":"permission_denied","bytes_done":2621440,"bytes_total":6291456})");
    // Nothing was sent for this file, and its payload has no byte counts, so the tally has to cope
    // without them.
    feed("upload-progress", R"({"current":3,"total":10,"filename":"d","status":"unchanged"})");
    // A status without a counter of its own is counted in `other` under its name.
    feed("upload-progress", R"({"current":4,"total":10,"filename":"e","status":"would_send"})");
    feed(
        "upload-progress",
        R"({"current":5,"total":10,"filename":"f","status":"success","bytes_done":3145728,"bytes_total":6291456})");
    // Its total of 99 must not replace the 10 files known so far; the progress line below still
    // says "of 10 files".
    feed("upload-files-moved", R"({"total":99})");  // an event of another name: nothing
    // The sum of the four counters that follow: 2 sent, 1 unchanged, 1 failed and 1 would_send.
    EXPECT_EQ(tally.reported, 5u);
    EXPECT_EQ(tally.sent, 2u);
    EXPECT_EQ(tally.unchanged, 1u);
    EXPECT_EQ(tally.failed, 1u);
    EXPECT_EQ(tally.other.at("would_send"), 1u);
    // An ASSERT, because the lines below read element 0, which an empty vector does not have.
    ASSERT_EQ(tally.failures.size(), 1u);
    EXPECT_EQ(tally.failures[0].name, "b c");
    EXPECT_EQ(tally.failures[0].message, "553 no");
    EXPECT_EQ(tally.failures[0].kind, "permission_denied");
    // 3 MiB in 2 s: 1.5 MiB/s, and 3 MiB left at that speed.
    EXPECT_EQ(progress_line(tally, 2000ms),
              "3.0 MiB of 6.0 MiB (50%), 5 of 10 files (1 failed), 1.5 MiB/s, 0:02 left");
    // Still false after five outcomes: it takes the upload-complete event to set it.
    EXPECT_FALSE(tally.completed);

    feed("upload-complete", R"({"total_files":10,"remote_path":"/p","unreadable":[{"path":"x"}]})");
    EXPECT_TRUE(tally.completed);
    // Counts the entries of the event's `unreadable` array. These files are kept apart from
    // `failed`, which stays 1.
    EXPECT_EQ(tally.unreadable, 1u);
    EXPECT_TRUE(tally.incomplete());
    // The 10 files are the run's total, while the counts after the colon cover the five outcomes
    // reported and so add up to 5. The speed is the average over the run: 3 MiB in 2 s.
    EXPECT_EQ(summary_line(tally, 2000ms),
              "10 files in 2.0 s, 3.0 MiB at 1.5 MiB/s: 2 sent, 1 unchanged, 1 failed, 1 "
              "would_send");

    // A fresh tally, so that nothing of the completed run carries over. The cancel event alone
    // supplies both the number done and the total, without any progress event before it.
    RunTally stopped;
    stopped.observe("upload-cancelled", nlohmann::json::parse(R"({"done":3,"total":7})"));
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_EQ(stopped.cancelled_done, 3u);
    EXPECT_EQ(stopped.total, 7u);
    // Being cancelled is not being incomplete, although 3 of 7 files were done: the two have exit
    // statuses of their own, cancelled and partial.
    EXPECT_FALSE(stopped.incomplete());
}

TEST(CliProgress, SizesAndTimes) {
    EXPECT_EQ(byte_size(0), "0 B");
    // The last size shown in bytes; the next one, 1024, is the first in KiB and gets a decimal.
    EXPECT_EQ(byte_size(1023), "1023 B");
    EXPECT_EQ(byte_size(1024), "1.0 KiB");
    EXPECT_EQ(byte_size(8u << 20), "8.0 MiB");
    // 3 << 30 is 3221225472, too large for a 32-bit int, hence the ull. Half of it is 1610612736
    // bytes, 1.5 times 1 GiB.
    EXPECT_EQ(byte_size((3ull << 30) / 2), "1.5 GiB");
    // Minutes are shown even when they are zero, and seconds have two digits.
    EXPECT_EQ(clock_time(7s), "0:07");
    EXPECT_EQ(clock_time(750s), "12:30");
    // 3723 s is 3600 + 2 * 60 + 3. From one hour on the minutes are padded to two digits as well.
    EXPECT_EQ(clock_time(3723s), "1:02:03");
}

// The result is compared as text, not as parsed JSON, so the order of the members and the three
// decimals of the seconds are fixed too.
TEST(CliProgress, JsonResultCarriesTheStatusAndTheFailure) {
    RunTally tally;
    // The fields are set directly, without events. Counters left at zero, unchanged and
    // unreadable, still appear in the result.
    tally.total = 3;
    tally.sent = 2;
    tally.failed = 1;
    tally.bytes_done = 30;
    Outcome outcome;
    outcome.status = ExitStatus::partial;
    // Comes out in seconds as 1.500.
    outcome.elapsed = 1500ms;
    EXPECT_EQ(json_result(tally, outcome),
              R"({"result":{"status":"partial","exit_status":5,"files":3,"sent":2,"unchanged":0,)"
              R"("failed":1,"unreadable":0,"bytes":30,"seconds":1.500}})");
    Outcome refused;
    refused.status = ExitStatus::trust_refused;
    // Drops the counts, the bytes and the seconds from the result, so that a run that never
    // reached the files does not look like one that sent 0. The error and its kind take their
    // place.
    refused.sent_files = false;
    // The message may be in another language and goes into `error` as it is; a script should
    // compare `kind`.
    refused.failure = Failure{Failure::Kind::host_key, "Chiave host sconosciuta"};
    // The second string is JSON already and is inserted without quoting: host_key comes out as an
    // object, not as a string with escaped quotes.
    refused.json_members.emplace_back("host_key", R"({"fingerprint":"SHA256:x"})");
    EXPECT_EQ(json_result(RunTally{}, refused),
              R"({"result":{"status":"trust_refused","exit_status":4,)"
              R"("error":"Chiave host sconosciuta","kind":"host_key",)"
              R"("host_key":{"fingerprint":"SHA256:x"}}})");
}

// ORVANE_CLI_MANUAL has to be defined by the build as the path of the manual page. A file that
// cannot be opened gives an empty string, which the caller checks for.
std::string manual_text() {
    std::ifstream in(ORVANE_CLI_MANUAL);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// An option the parser takes that --help or the manual leaves out cannot be
// found; a status they leave out cannot be branched on.
TEST(CliArguments, HelpAndManualNameEveryOptionAndExitStatus) {
    const std::string help(deploy_help());
    const std::string manual = manual_text();
    // Without this stop, a wrong path would show up as one failure for each option and status.
    ASSERT_FALSE(manual.empty()) << ORVANE_CLI_MANUAL;
    // Goes through the list of option names and not a copy of it, so an option added there fails
    // here until both texts mention it.
    for (const OptionName& option : option_names()) {
        EXPECT_NE(help.find(std::string(option.name)), std::string::npos) << option.name;
        // roff writes a hyphen of an option as \-.
        std::string roff;
        for (char c : option.name) {
            // Example: --dry-run is searched for as \-\-dry\-run, and a plain --dry-run in the
            // page would not count.
            roff += c == '-' ? "\\-" : std::string(1, c);
        }
        EXPECT_NE(manual.find(roff), std::string::npos) << option.name << " as " << roff;
    }
    // Unlike the options, the statuses are listed by hand, so a new one has to be added here.
    for (int status : {0, 1, 2, 3, 4, 5, 6, 130}) {
        // The line break and four spaces before the number and the space after it tie the match to
        // the table of statuses: 1 is not found inside 130, nor in running text.
        EXPECT_NE(help.find(fmt::format("\n    {} ", status)), std::string::npos) << status;
        // The page needs a .TP paragraph whose tag is the bare number in bold, on a line of its
        // own.
        EXPECT_NE(manual.find(fmt::format(".TP\n.B {}\n", status)), std::string::npos) << status;
    }
    // An environment variable is not in the list of options, so it is looked for separately.
    EXPECT_NE(manual.find("ORVANE_PASSWORD"), std::string::npos);
    EXPECT_TRUE(std::string(top_usage()).starts_with("Usage: orvane-cli invoke <command>"));
}

}  // namespace
}  // namespace orvane::cli
