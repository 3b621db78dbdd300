#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/diagnostic_sink.hpp"
#include "common/error_kind.hpp"
#include "common/event_sink.hpp"
#include "transfer/local/folder_preview.hpp"
#include "transfer/run/progress.hpp"
#include "transfer/update/update_plan.hpp"

namespace orvane::transfer {

// What became of one file: sent, refused, or decided on without sending it.
struct FileOutcome {
    std::string failure{};                // the file's reason; empty when it went well
    std::optional<std::string> line{};    // its diagnostic line
    bool unreadable = false;              // the local file could not be read
    bool cut_short = false;               // stopped on request, the remote file maybe partly sent
    ErrorKind kind = ErrorKind::unknown;  // what the server's refusal means to the user
    std::string sha256{};                 // of the bytes sent, in an update run
    const char* status = "success";       // of a file that went well: "success" or "unchanged"

    bool failed() const { return !failure.empty(); }
};

// A file refused before anything was sent, with its "Upload error for" line.
FileOutcome refused_outcome(const std::string& name, const std::string& reason);

// What a run tells the page and the diagnostics, under one lock: events go
// out one at a time and in order whatever lane a file went on, `current`
// counts the files in the order they end, the run's bytes add up over all
// lanes, and the manifest has one writer. Lane 0 is the run's first
// connection.
class RunReport {
  public:
    RunReport(EventSink& events, DiagnosticSink& diagnostics, std::uint32_t total,
              std::uint64_t bytes_total, std::vector<UnreadableEntry> unreadable, std::size_t lanes,
              UpdatePlan* plan);

    // The byte count of the file in flight on `lane` (see ByteProgress).
    void start_file(std::uint64_t size, std::size_t lane, std::uint64_t counted = 0);
    void counted(std::uint64_t bytes, std::size_t lane);
    void restart_file(std::size_t lane);
    std::uint64_t hand_back(std::size_t lane);

    // The file's one "upload-progress", and what it adds to the end of the run.
    void file_done(std::size_t lane, const std::string& name, const FileOutcome& outcome);

    // Files reported so far.
    std::uint32_t current();
    std::uint32_t total() const { return total_; }

    // The payload of "upload-complete": what could not be read and, in an
    // update run, what the server holds beyond the package (the manifest is
    // finished first).
    std::string completion(const std::string& remote_path);
    // The payload of "upload-cancelled": the files reported before the stop.
    std::string cancellation(const std::string& remote_path);

  private:
    std::mutex mutex_;
    EventSink& events_;
    DiagnosticSink& diagnostics_;
    const std::uint32_t total_;
    std::uint32_t current_ = 0;
    std::vector<UnreadableEntry> unreadable_;
    ByteProgress bytes_;
    UpdatePlan* plan_;
};

}  // namespace orvane::transfer
