#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error_kind.hpp"
#include "common/event_sink.hpp"
#include "transfer/local/folder_preview.hpp"

namespace orvane::transfer {

// Files an update run found on the server but not in the package: how many,
// and the first names (kMaxNotInPackageNames at most).
struct NotInPackage {
    std::size_t count = 0;
    std::vector<std::string> names;
};

// Compact JSON payloads of "upload-progress" and "upload-complete", keys in
// order. A failed file's reason goes in "message" after the four fields, and
// what it means to the user in "kind" ("disk_full", ...) when that is known;
// what could not be read goes in "unreadable" after the two, then the files on
// the server that are not in the package ("not_in_package_count",
// "not_in_package"). These keys are left out when there is nothing to say.
// The run's bytes: every file counts with the size the walk saw, so the
// count only grows and ends at the total whatever becomes of a file.
struct ByteCounts {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

// "bytes_done" and "bytes_total" come after the other keys.
std::string upload_progress_json(std::uint32_t current, std::uint32_t total,
                                 const std::string& filename, const std::string& status,
                                 const std::string& message = {},
                                 ErrorKind kind = ErrorKind::unknown,
                                 std::optional<ByteCounts> bytes = std::nullopt);
// {"bytes_done","bytes_total"}, the payload of "upload-bytes".
std::string upload_bytes_json(ByteCounts bytes);
// {"done","total","remote_path"}, the payload of "upload-cancelled": files
// reported before the stop, files in the run.
std::string upload_cancelled_json(std::uint32_t done, std::uint32_t total,
                                  const std::string& remote_path);

// Counts a run's bytes as the files are read and emits "upload-bytes" while
// a large file is sent (one the session reads in more than one chunk), at
// most once per kBytesEventGap for the whole run. Small files are told by
// their "upload-progress" alone: thousands of them never flood the page.
// Each connection of a run sends its files on its own lane; the lanes are
// not guarded here (a run with several calls it under its own lock).
class ByteProgress {
  public:
    static constexpr std::chrono::milliseconds kBytesEventGap{100};
    ByteProgress(EventSink& events, std::uint64_t total, std::size_t lanes = 1)
        : events_(events), total_(total), lanes_(lanes) {}
    // A file of `size` (as the walk saw it) starts; `counted` of its bytes
    // are in the count already (a file handed back by another lane).
    void start_file(std::uint64_t size, std::size_t lane = 0, std::uint64_t counted = 0);
    // The file is sent once more from its start; the count does not go back.
    void restart_file(std::size_t lane = 0);
    // `bytes` more of the file were taken for sending.
    void counted(std::uint64_t bytes, std::size_t lane = 0);
    // The file's outcome is known: it counts whole.
    void finish_file(std::size_t lane = 0);
    // The file leaves the lane unfinished, for another one to send: what it
    // counted stays in the count. Returns that many bytes.
    std::uint64_t hand_back(std::size_t lane);
    ByteCounts counts() const;

  private:
    struct Lane {
        std::uint64_t file_size = 0;  // the file in flight
        std::uint64_t in_file = 0;    // its bytes counted so far, never more than its size
        std::uint64_t attempt = 0;    // bytes read by the current attempt
        std::uint32_t reads = 0;      // reads of the current attempt
    };
    EventSink& events_;
    std::uint64_t total_;
    std::uint64_t done_ = 0;  // files finished, and what handed-back files counted
    std::vector<Lane> lanes_;
    std::optional<std::chrono::steady_clock::time_point> emitted_;
};
std::string upload_complete_json(std::uint32_t total_files, const std::string& remote_path,
                                 const std::vector<UnreadableEntry>& unreadable = {},
                                 const NotInPackage& not_in_package = {});

}  // namespace orvane::transfer
