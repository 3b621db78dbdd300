#pragma once

// The real test servers as the application sees them: a request for one of
// the three protocols, and what arrived on the server's disk.

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/diagnostic_sink.hpp"
#include "tests/support/sftp_test_support.hpp"
#include "transfer/session/upload_config.hpp"

namespace orvane::testing {

// Trusts only the test CA for FTPS, for the rest of the process.
void trust_test_ca();

// An upload of `local` into `remote` over `protocol` ("ftp", "ftps", "sftp";
// "sftp-dropbear", "sftp-proftpd" for those SFTP servers) as the test user.
// FTP and FTPS name the folder as the chrooted vsftpd shows it.
transfer::UploadConfig server_config(const std::string& protocol, const RemoteFolder& remote,
                                     const std::filesystem::path& local);

// The arguments of `upload_folder` or `check_remote_dir` for `config`, as the page sends them.
nlohmann::json command_arguments(const transfer::UploadConfig& config);

// Every regular file below `root`, by its path relative to `root`, with its contents.
std::map<std::string, std::string> files_below(const std::filesystem::path& root);

// A run's diagnostic lines, each with its line end; safe from several threads.
class KeptLines final : public DiagnosticSink {
  public:
    void line(std::string_view text) noexcept override {
        std::lock_guard lock(mutex_);
        text_.append(text).append("\n");
    }
    std::string text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

  private:
    mutable std::mutex mutex_;
    std::string text_;
};

}  // namespace orvane::testing
