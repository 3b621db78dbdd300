// The files the commands write, on a file system that refuses them for real:
// a disk with no room left (a small tmpfs in a mount namespace of the test's
// own), folders this user may not write (as root the case runs as "nobody",
// since root writes anywhere) and a read-only mount. Each refusal keeps the
// text it always had, and carries the kind that the page and orvane-cli show:
// local_disk_full or local_permission_denied.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error_kind.hpp"
#include "common/failure.hpp"
#include "common/unique_fd.hpp"
#include "profiles/base64.hpp"
#include "tests/child_process.hpp"
#include "tests/commands/cli_run.hpp"
#include "tests/commands/temp_home.hpp"
#include "tests/support/dispatch_support.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const json one_profile = json::parse(R"([{"id":"1","name":"Old","host":"old.example.com",
    "username":"me","password":"s3cret","port":21,"protocol":"ftps","basePath":"/"}])");
const json other_profile = json::parse(R"([{"id":"2","name":"New","host":"new.example.com",
    "username":"you","password":"pw","port":22,"protocol":"sftp","basePath":"/srv"}])");

// An Ed25519 public key blob as known_hosts holds it (Base64).
std::string host_key() {
    std::string blob("\0\0\0\x0bssh-ed25519\0\0\0\x20", 19);
    blob += std::string(32, 'k');
    return profiles::base64_encode(blob);
}

// A command and its arguments, and the text it fails with.
struct Refusal {
    std::string command;
    json args;
    std::string text;
};

// The calls that write a file: the profile file, an export file, the
// certificate pins and known_hosts. `system_text` is the system's description
// of the refusal; `exports` the folder the export goes to.
std::vector<Refusal> writing_calls(const fs::path& home, const fs::path& exports,
                                   const std::string& system_text) {
    const std::string pins = (home / ".config/Orvane/trusted_certificates.json").string();
    const std::string known_hosts = (home / ".ssh/known_hosts").string();
    return {
        {"save_profiles", {{"profiles", other_profile}}, "Write error: " + system_text},
        {"export_profiles",
         {{"profiles", other_profile}, {"filePath", (exports / "orvane-profiles.json").string()}},
         "Write error: " + system_text},
        {"trust_certificate",
         {{"host", "ftp.example.com"}, {"port", 21}, {"sha256", std::string(64, 'A')}},
         "Salvataggio certificato fidato fallito: " + pins + ": " + system_text},
        {"trust_host_key",
         {{"host", "sftp.example.com"}, {"port", 2222}, {"key", host_key()}},
         "Scrittura known_hosts fallita: " + known_hosts + ": " + system_text},
    };
}

// A command's answer as the child reports it: {"ok":...} or the failure's
// text, its kind and the kind the page is told.
json outcome(const commands::Answer& answer) {
    if (answer) {
        return {{"ok", json::parse(*answer)}};
    }
    return {{"error", answer.error().text},
            {"failure", static_cast<int>(answer.error().kind)},
            {"kind", error_kind_name(answer.error().error_kind())}};
}

json run_calls(const std::vector<Refusal>& calls) {
    testing_support::RecordingSink sink;
    commands::Dispatcher dispatcher(sink);
    json outcomes = json::array();
    for (const Refusal& call : calls) {
        outcomes.push_back(outcome(testing_support::call(dispatcher, call.command, call.args)));
    }
    return outcomes;
}

void expect_refused(const json& outcomes, const std::vector<Refusal>& calls, Failure::Kind kind,
                    ErrorKind error_kind) {
    ASSERT_EQ(outcomes.size(), calls.size()) << outcomes.dump();
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(calls[i].command);
        EXPECT_EQ(outcomes[i].value("error", ""), calls[i].text) << outcomes[i].dump();
        EXPECT_EQ(outcomes[i].value("failure", -1), static_cast<int>(kind));
        EXPECT_EQ(outcomes[i].value("kind", ""), error_kind_name(error_kind));
    }
}

// What a child with its own mounts could not set up: a developer's machine
// without unprivileged user namespaces cannot run the case; as root (CI) it
// must always run.
#define SKIP_OR_FAIL_WITHOUT_MOUNTS(run) \
    if (!(run) && ::geteuid() != 0) {    \
        GTEST_SKIP() << (run).error();   \
    }                                    \
    ASSERT_TRUE(run) << (run).error()

std::string mount_error(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

class FileSystemRefusals : public testing::Test {
  protected:
    testing_support::TempHome home;
};

// 64 KiB of tmpfs as the whole home folder; the profile file fits, then a
// filler takes the rest, so every later write finds the disk full.
TEST_F(FileSystemRefusals, AFullDiskIsLocalDiskFullAndTheOldFilesStay) {
    const fs::path root = home.path();
    const auto calls = writing_calls(root, root, "No space left on device (os error 28)");
    auto run = testing_support::run_with_own_mounts(
        [&] {
            if (::mount("orvane-full", root.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
                return mount_error("mount tmpfs");
            }
            return std::string();
        },
        [&] {
            json report;
            {
                testing_support::RecordingSink sink;
                commands::Dispatcher dispatcher(sink);
                report["first_save"] = outcome(testing_support::call(dispatcher, "save_profiles",
                                                                     {{"profiles", one_profile}}));
            }
            // Fill what is left, a page at a time, until the disk refuses.
            {
                UniqueFd filler(::open((root / "filler").c_str(), O_WRONLY | O_CREAT, 0600));
                const std::string page(4096, 'f');
                while (::write(filler.get(), page.data(), page.size()) > 0) {
                }
                report["filled"] = errno == ENOSPC;
            }
            report["refused"] = run_calls(calls);
            report["after"] = run_calls({{"load_profiles", json::object(), ""}});
            json names = json::array();
            for (const auto& entry : fs::directory_iterator(root / ".config/Orvane")) {
                names.push_back(entry.path().filename().string());
            }
            report["profile_folder"] = names;
            auto cli = testing_support::run_cli(
                {"invoke", "save_profiles", json{{"profiles", other_profile}}.dump()});
            report["cli"] = {{"status", cli.exit_status}, {"out", cli.out}};
            return report.dump();
        });
    SKIP_OR_FAIL_WITHOUT_MOUNTS(run);
    const json report = json::parse(*run);
    ASSERT_TRUE(report["first_save"].contains("ok")) << report["first_save"].dump();
    ASSERT_TRUE(report["filled"]);
    expect_refused(report["refused"], calls, Failure::Kind::local_write,
                   ErrorKind::local_disk_full);
    // The list saved before the disk filled up still loads, and no temporary
    // file of the refused saves is left behind.
    EXPECT_EQ(report["after"][0]["ok"][0]["id"], "1") << report["after"].dump();
    EXPECT_EQ(report["profile_folder"], json::array({"profiles.dat"}));
    EXPECT_EQ(report["cli"]["status"], 1);
    EXPECT_EQ(report["cli"]["out"],
              "{\"error\":\"Write error: No space left on device (os error 28)\","
              "\"kind\":\"local_disk_full\"}\n");
}

// The application's folder and ~/.ssh may be read but not written, and the
// profile file not even read.
TEST_F(FileSystemRefusals, AFolderThisUserMayNotWriteIsLocalPermissionDenied) {
    const fs::path root = home.path();
    const fs::path app = root / ".config/Orvane";
    fs::create_directories(app);
    fs::create_directories(root / ".ssh");
    const fs::path exports = root / "exports";
    fs::create_directories(exports);
    testing_support::write_content(root / "elsewhere.json", "{}");
    const auto calls = writing_calls(root, exports, "Permission denied (os error 13)");
    if (::geteuid() == 0) {
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            ASSERT_EQ(::chown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
        }
        ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0);
    }
    for (const fs::path& folder : {app, root / ".ssh", exports}) {
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    }
    const std::vector<Refusal> reads{
        {"load_profiles", json::object(), "Read error: Permission denied (os error 13)"},
        {"import_profiles",
         {{"filePath", (root / "elsewhere.json").string()}},
         "Read error: Permission denied (os error 13)"},
    };
    auto run = testing_support::run_without_privileges([&] {
        return json{{"writes", run_calls(calls)}}.dump();
    });
    ASSERT_TRUE(run.has_value()) << "the unprivileged attempt did not end normally";
    expect_refused(json::parse(*run)["writes"], calls, Failure::Kind::local_write,
                   ErrorKind::local_permission_denied);

    // A profile file and an export file that may not be read.
    fs::permissions(app, fs::perms::owner_all);
    testing_support::write_content(app / "profiles.dat", "{}");
    for (const fs::path& file : {app / "profiles.dat", root / "elsewhere.json"}) {
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
        }
        fs::permissions(file, fs::perms::none);
    }
    run = testing_support::run_without_privileges([&] {
        return json{{"reads", run_calls(reads)}}.dump();
    });
    ASSERT_TRUE(run.has_value()) << "the unprivileged attempt did not end normally";
    expect_refused(json::parse(*run)["reads"], reads, Failure::Kind::local_read,
                   ErrorKind::local_permission_denied);
}

// The whole home folder mounted read-only: nothing can be written there,
// while what is there still reads.
TEST_F(FileSystemRefusals, AReadOnlyMountIsLocalPermissionDeniedAndStillReads) {
    const fs::path root = home.path();
    fs::create_directories(root / ".config/Orvane");
    fs::create_directories(root / ".ssh");
    const fs::path exported = root / "kept.json";
    {
        testing_support::RecordingSink sink;
        commands::Dispatcher dispatcher(sink);
        ASSERT_TRUE(
            testing_support::call(dispatcher, "export_profiles",
                                  {{"profiles", one_profile}, {"filePath", exported.string()}}));
    }
    const auto calls = writing_calls(root, root, "Read-only file system (os error 30)");
    auto run = testing_support::run_with_own_mounts(
        [&] {
            if (::mount(root.c_str(), root.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
                return mount_error("bind mount");
            }
            if (::mount(nullptr, root.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
                        nullptr) != 0) {
                return mount_error("read-only remount");
            }
            return std::string();
        },
        [&] {
            return json{
                {"writes", run_calls(calls)},
                {"import", run_calls({{"import_profiles", {{"filePath", exported.string()}}, ""}})}}
                .dump();
        });
    SKIP_OR_FAIL_WITHOUT_MOUNTS(run);
    const json report = json::parse(*run);
    expect_refused(report["writes"], calls, Failure::Kind::local_write,
                   ErrorKind::local_permission_denied);
    EXPECT_EQ(report["import"][0]["ok"][0]["id"], "1") << report["import"].dump();
}

}  // namespace
}  // namespace orvane
