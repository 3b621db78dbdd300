/*
 * These helpers give the transfer tests a scratch folder, a record of emitted events and one
 * complete FTP or FTPS upload. upload_over_ftp opens a session from the config and, if that works,
 * runs the transfer loop on it with a recording sink. A failure of either step becomes text in the
 * result, beside the events and whatever was written to standard error.
 */
#include "tests/support/transfer_test_support.hpp"

#include "tests/test_servers_env.hpp"
#include "transfer/run/stderr_diagnostics.hpp"
#include "transfer/run/transfer_loop.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace orvane::testing {

void RecordingSink::emit(std::string_view event, std::string payload_json) noexcept {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), std::move(payload_json));
}

std::vector<std::pair<std::string, std::string>> RecordingSink::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

TempDir::TempDir() {
    // mkdtemp replaces the six X in place, so the pattern has to be a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-test-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (made == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = made;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Adds the owner's permissions back first, so that a folder a test made read-only can still be
    // emptied. The error codes keep the destructor from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::string& relative,
                                     const std::string& contents) const {
    std::filesystem::path target = path_ / relative;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary);
    out << contents;
    return target;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

std::map<std::string, std::string> test_servers() {
    return read_test_servers_env();
}

std::string unique_name(std::string_view prefix) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Needs a running test. A parameterized test has slashes in its names: prefix "up", suite
    // "All/Ftp", test "Sends/0" and process 42 give "up-All_Ftp-Sends_0-42", which is one folder
    // and not three nested ones.
    std::string name = std::string(prefix) + "-" + info->test_suite_name() + "-" + info->name() +
                       "-" + std::to_string(::getpid());
    for (char& c : name) {
        if (c == '/') {
            c = '_';
        }
    }
    return name;
}

FtpUploadRun upload_over_ftp(const transfer::UploadConfig& config,
                             const transfer::FtpOptions& options) {
    FtpUploadRun run;
    RecordingSink sink;
    ::testing::internal::CaptureStderr();
    transfer::FtpOptions with_charset = options;
    // The config's charset replaces the one in `options`.
    with_charset.charset = config.charset;
    auto session =
        transfer::open_ftp_session(transfer::login_of(config),
                                   config.protocol == transfer::Protocol::ftps, true, with_charset);
    if (!session) {
        run.result = std::unexpected(session.error().text);
    } else {
        transfer::StderrDiagnostics diagnostics;
        if (auto done = transfer::run_transfer_loop(*session, config, sink, diagnostics); !done) {
            run.result = std::unexpected(done.error().text);
        }
    }
    // Ends the capture on both paths, because gtest allows one stderr capture at a time.
    run.errors = ::testing::internal::GetCapturedStderr();
    run.events = sink.events();
    return run;
}

}  // namespace orvane::testing
