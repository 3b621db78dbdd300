#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.hpp"
#include "tests/commands/cli_run.hpp"
#include "tests/commands/temp_home.hpp"

namespace orvane {
namespace {

using testing_support::run_cli;

// The raw string keeps JSON's own escapes: the name contains two quotes and the password is pw,
// one backslash and 1. The answer has to escape them again in the same way.
const std::string profile =
    R"({"id":"7","name":"Shop \"A\"","host":"h","username":"u","password":"pw\\1","port":22,)"
    R"("protocol":"sftp","basePath":"/srv"})";

// The profile above with a second "id" after the first: nlohmann alone keeps the last.
const std::string profile_with_id_twice = R"({"id":"8",)" + profile.substr(1);

TEST(OrvaneCli, SaveThenLoadPrintsTheAnswerAsOneLine) {
    testing_support::TempHome home;
    auto saved = run_cli({"invoke", "save_profiles", R"({"profiles":[)" + profile + "]}"});
    EXPECT_EQ(saved.exit_status, 0) << saved.err;
    EXPECT_EQ(saved.out, "{\"ok\":null}\n");
    // The arguments may be left out for a command that needs none.
    auto loaded = run_cli({"invoke", "load_profiles"});
    EXPECT_EQ(loaded.exit_status, 0) << loaded.err;
    // Compared as a whole, which fixes the key order, the absence of spaces and the empty product
    // and customPath that the input did not have.
    EXPECT_EQ(
        loaded.out,
        R"({"ok":[{"id":"7","name":"Shop \"A\"","host":"h","username":"u","password":"pw\\1",)"
        R"("port":22,"protocol":"sftp","basePath":"/srv","product":"","customPath":""}]})"
        "\n");
    EXPECT_TRUE(std::filesystem::exists(home.profiles_file()));
}

// "-" reads the arguments from standard input, where a password stays out of
// the process list; the answer is the same as with the arguments on the line.
TEST(OrvaneCli, ArgumentsFromStandardInput) {
    testing_support::TempHome home;
    // The line break after the JSON is accepted, as a shell's echo would add one.
    auto saved = run_cli({"invoke", "save_profiles", "-"}, R"({"profiles":[)" + profile + "]}\n");
    EXPECT_EQ(saved.exit_status, 0) << saved.err;
    EXPECT_EQ(saved.out, "{\"ok\":null}\n");
    auto loaded = run_cli({"invoke", "load_profiles", "-"}, "{}");
    EXPECT_EQ(loaded.exit_status, 0) << loaded.err;
    EXPECT_NE(loaded.out.find(R"("password":"pw\\1")"), std::string::npos) << loaded.out;

    // The input must be one complete JSON value: an object cut short fails, and so does a valid
    // array with text after it. The command is not run, hence status 2 and not 1.
    for (const std::string input : {"", "{\"profiles\":", "[1] trailing"}) {
        auto run = run_cli({"invoke", "save_profiles", "-"}, input);
        EXPECT_EQ(run.exit_status, 2) << input;
        EXPECT_NE(run.err.find("not valid JSON"), std::string::npos) << run.err;
    }
}

TEST(OrvaneCli, ErrorsPrintTheDispatcherTextAndExitWithOne) {
    testing_support::TempHome home;
    // The second argument is the command name and labels a failed check, so each case needs at
    // least two arguments.
    struct Case {
        std::vector<std::string> arguments;
        std::string line;
    };
    for (const Case& c : {
             // The cases run from an unknown name through refused arguments to commands that fail
             // while running. The import case needs the R"x( delimiter because its text contains a
             // bracket followed by a quote, which would end a plain raw string. The upload case is
             // well formed but is refused for the capital letters in its protocol.
             Case{{"invoke", "foo", "{}"}, R"({"error":"Command foo not found"})"},
             Case{{"invoke", "save_profiles"},
                  "{\"error\":\"invalid args `profiles` for command `save_profiles`: command "
                  "save_profiles missing required key profiles\"}"},
             // A key twice in one object: refused, and nothing is saved.
             Case{{"invoke", "save_profiles", R"({"profiles":[)" + profile_with_id_twice + "]}"},
                  "{\"error\":\"invalid args `profiles` for command `save_profiles`: duplicate "
                  "field `id`\"}"},
             Case{{"invoke", "import_profiles", R"({"filePath":"/nonexistent/x.json"})"},
                  R"x({"error":"Read error: No such file or directory (os error 2)"})x"},
             Case{{"invoke", "upload_folder",
                   R"({"config":{"host":"h","username":"u","password":"secret","port":21,)"
                   R"("protocol":"FTP","remote_path":"/","local_path":"/tmp"}})"},
                  R"({"error":"Protocollo non supportato. Usa FTP, FTPS o SFTP."})"},
         }) {
        auto run = run_cli(c.arguments);
        EXPECT_EQ(run.exit_status, 1) << c.arguments[1];
        // Errors also go to standard output, so a caller reads one stream for either outcome.
        EXPECT_EQ(run.out, c.line + "\n") << c.arguments[1];
    }
    EXPECT_FALSE(std::filesystem::exists(home.profiles_file())) << "a refused call saved profiles";
}

TEST(OrvaneCli, ListingEscapesNamesInTheAnswer) {
    testing_support::TempHome home;
    std::filesystem::create_directories(home.path() / "site/sub");
    std::ofstream(home.path() / "site/sub/a \"quoted\" \\ name.txt") << "x";
    // The home path is pasted in unescaped, so it must not contain a quote or a backslash.
    auto run = run_cli({"invoke", "list_folder_contents",
                        R"({"path":")" + (home.path() / "site").string() + R"("})"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    // Files are named relative to the requested folder, and the folder sub has no entry of its
    // own.
    EXPECT_EQ(run.out, R"({"ok":["sub/a \"quoted\" \\ name.txt"]})"
                       "\n");
}

TEST(OrvaneCli, UsageMistakesShowTheHelpAndExitWithTwo) {
    // The type written out for the first list lets the compiler deduce the type of the other brace
    // lists.
    for (std::vector<std::string> arguments : {std::vector<std::string>{},
                                               {"invoke"},
                                               {"call", "load_profiles"},
                                               {"invoke", "load_profiles", "{not json"},
                                               {"invoke", "a", "{}", "extra"}}) {
        auto run = run_cli(arguments);
        EXPECT_EQ(run.exit_status, 2);
        // Nothing but JSON answers may reach a caller that parses standard output, so the help
        // goes to standard error here. Help that was asked for goes to standard output below.
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("Usage: orvane-cli invoke <command>"), std::string::npos) << run.err;
    }
    auto help = run_cli({"--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_NE(help.out.find("Usage: orvane-cli invoke <command>"), std::string::npos);
    auto version = run_cli({"--version"});
    EXPECT_EQ(version.exit_status, 0);
    // ORVANE_VERSION must be a string literal, as it is joined to its neighbours at compile time.
    EXPECT_EQ(version.out, "orvane-cli " ORVANE_VERSION "\n");
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Whether some line of `lines` is a command's entry line and the line after
// it says what the command does.
bool has_entry(const std::vector<std::string>& lines,
               const std::function<bool(std::size_t)>& entry_at,
               const std::function<bool(const std::string&)>& describes) {
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (entry_at(i) && describes(lines[i + 1])) {
            return true;
        }
    }
    return false;
}

// The usage's entry of a command: a line "  <name>" (its arguments may
// follow), then an indented line that says what it does.
bool usage_lists(const std::vector<std::string>& usage, std::string_view name) {
    const std::string entry = "  " + std::string(name);
    return has_entry(
        usage,
        [&](std::size_t i) { return usage[i] == entry || usage[i].starts_with(entry + " {"); },
        [](const std::string& next) {
            return next.size() > 6 && next.starts_with("      ") && next[6] != ' ';
        });
}

// The manual's entry of a command: a tagged paragraph (.TP) whose tag starts
// with the name, then a line of text.
bool manual_lists(const std::vector<std::string>& manual, std::string_view name) {
    const std::string bold = ".B " + std::string(name);
    const std::string with_arguments = ".BR " + std::string(name) + " ";
    return has_entry(
        manual,
        [&](std::size_t i) {
            return i > 0 && manual[i - 1] == ".TP" &&
                   (manual[i] == bold || manual[i].starts_with(with_arguments));
        },
        [](const std::string& next) { return !next.empty() && next[0] != '.'; });
}

// A command the dispatcher routes but the usage or the manual page leaves out
// cannot be found by a user of the CLI; an entry for a command that is gone
// sends them to "Command ... not found".
TEST(OrvaneCli, UsageAndManualListEveryCommandOfTheDispatcher) {
    const std::vector<std::string_view> names = commands::command_names();
    ASSERT_GE(names.size(), 12U);
    auto help = run_cli({"--help"});
    ASSERT_EQ(help.exit_status, 0);
    const std::vector<std::string> usage = lines_of(help.out);
    std::ifstream manual_file(ORVANE_CLI_MANUAL);
    ASSERT_TRUE(manual_file) << ORVANE_CLI_MANUAL;
    const std::vector<std::string> manual =
        lines_of(std::string(std::istreambuf_iterator<char>(manual_file), {}));
    for (std::string_view name : names) {
        EXPECT_TRUE(usage_lists(usage, name)) << name << " has no entry in:\n" << help.out;
        EXPECT_TRUE(manual_lists(manual, name)) << name << " has no entry in " ORVANE_CLI_MANUAL;
    }

    // Each entry of the usage's command list names a command of the table.
    std::size_t entries = 0;
    for (const std::string& line : usage) {
        if (line.size() > 2 && line.starts_with("  ") && line[2] != ' ') {
            const std::string name = line.substr(2, line.find(' ', 2) - 2);
            EXPECT_NE(std::find(names.begin(), names.end(), name), names.end())
                << "the usage lists " << name << ", which the dispatcher does not know";
            ++entries;
        }
    }
    EXPECT_EQ(entries, names.size()) << help.out;
}

}  // namespace
}  // namespace orvane
