#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/unique_fd.hpp"
#include "transfer/session/upload_config.hpp"

namespace orvane::transfer {

// What was verified on the server for one file: its local size and
// modification time when it was read, and the SHA-256 of the bytes sent.
struct ManifestRecord {
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::string sha256;
    bool operator==(const ManifestRecord&) const = default;
};

// Keyed by the file's display name (relative path joined by "/").
using ManifestRecords = std::map<std::string, ManifestRecord>;

// Nothing larger is read back, and no line longer: a file that grew past them
// is damaged (or not ours) and is not trusted.
inline constexpr std::uint64_t kMaxManifestBytes = std::uint64_t{64} << 20;
inline constexpr std::size_t kMaxManifestLine = 16 * 1024;

// The journal reaches the disk at least this often while records come in.
inline constexpr std::chrono::milliseconds kJournalSyncInterval{1'000};

// The file name stem of a destination's manifest: the SHA-256 of protocol,
// host, port, user and remote folder, and of the character set when FTP
// names travel in Latin-1 (the password never takes part).
std::string destination_key(const Destination& destination);

// "<configuration folder>/Orvane/uploads", not created.
std::optional<std::filesystem::path> manifest_folder();

// The manifest's text: a header line that counts the records and carries the
// SHA-256 of the lines after it, then one JSON line per record.
std::string manifest_text(const ManifestRecords& records);
// The records of a manifest text; nothing when any part of it is damaged
// (the whole manifest is then treated as absent).
std::optional<ManifestRecords> parse_manifest(std::string_view text);

// One journal line (line feed included).
std::string journal_line(const std::string& name, const ManifestRecord& record);
// Applies each whole, well-formed journal line to `records`, later lines
// winning. A damaged line (cut short by a crash, too long, not ours) is
// skipped and counted.
std::size_t fold_journal(std::string_view text, ManifestRecords& records);

// The manifest of one destination with its journal beside it. Opening folds a
// journal left by an earlier run into the manifest (written atomically, mode
// 0600) and starts an empty journal. Each record() appends one line; a
// background thread syncs the journal to disk at least every
// kJournalSyncInterval while lines arrive, so a crash or a pulled cable loses
// at most that much. finish() folds once more and removes the journal.
class UploadManifest {
  public:
    // `folder` is created (mode 0700) when missing. Errors are the system's description.
    static std::expected<std::unique_ptr<UploadManifest>, std::string> open(
        const std::filesystem::path& folder, const std::string& key);
    ~UploadManifest();
    UploadManifest(const UploadManifest&) = delete;
    UploadManifest& operator=(const UploadManifest&) = delete;

    // True when a manifest or a journal of an earlier run was found.
    bool found() const { return found_; }
    const ManifestRecord* find(const std::string& name) const;
    // Remembers `record` and appends it to the journal.
    std::expected<void, std::string> record(const std::string& name, const ManifestRecord& record);
    // Syncs the journal, writes the manifest and removes the journal.
    std::expected<void, std::string> finish();

    const std::filesystem::path& manifest_path() const { return manifest_path_; }
    const std::filesystem::path& journal_path() const { return journal_path_; }

  private:
    UploadManifest(std::filesystem::path manifest, std::filesystem::path journal);
    void sync_loop();
    void stop_syncing();

    std::filesystem::path manifest_path_;
    std::filesystem::path journal_path_;
    ManifestRecords records_;
    bool found_ = false;
    std::mutex
        mutex_;  // guards journal_, dirty_ and stopping_ between record() and the sync thread
    std::condition_variable wake_;
    UniqueFd journal_;
    bool dirty_ = false;
    bool stopping_ = false;
    std::thread syncer_;
};

}  // namespace orvane::transfer
