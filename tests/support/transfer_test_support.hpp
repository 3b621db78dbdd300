#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/event_sink.hpp"
#include "transfer/ftp/ftp_session.hpp"
#include "transfer/session/upload_config.hpp"

namespace orvane::testing {

// Keeps every emitted event, in order.
class RecordingSink : public EventSink {
  public:
    void emit(std::string_view event, std::string payload_json) noexcept override;
    std::vector<std::pair<std::string, std::string>> events() const;
    // The same without "upload-bytes", which comes as often as a file's
    // reads and the clock allow.
    std::vector<std::pair<std::string, std::string>> events_but_bytes() const {
        auto all = events();
        std::erase_if(all, [](const auto& event) { return event.first == "upload-bytes"; });
        return all;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> events_;
};

// A fresh local folder, removed with everything in it at the end of the test.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // Writes `contents` to `relative` below the folder, making parent folders.
    std::filesystem::path write(const std::string& relative, const std::string& contents) const;

  private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);

// One FTP or FTPS upload ("ftps" in `config.protocol` secures it): the
// session opened with `options`, the loop run, what it emitted and printed.
struct FtpUploadRun {
    std::expected<void, std::string> result;
    std::vector<std::pair<std::string, std::string>> events;
    std::string errors;  // standard error
};
FtpUploadRun upload_over_ftp(const transfer::UploadConfig& config,
                             const transfer::FtpOptions& options);

// KEY=VALUE lines of the file named by ORVANE_TEST_SERVERS; a test failure without it.
std::map<std::string, std::string> test_servers();

// A name unique to the running test and process, for remote folders.
std::string unique_name(std::string_view prefix);

}  // namespace orvane::testing
