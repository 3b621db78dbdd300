#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "common/stop.hpp"

#include "common/diagnostic_sink.hpp"
#include "common/event_sink.hpp"
#include "common/failure.hpp"
#include "common/file_walk.hpp"
#include "transfer/local/folder_preview.hpp"
#include "transfer/reconnect.hpp"
#include "transfer/session/transfer_session.hpp"
#include "transfer/session/upload_config.hpp"

namespace orvane::transfer {

// `text` with its control characters written as escapes ("\n", "\r", "\t",
// "\x1b"; C1 controls as "\u{9b}"), for the diagnostic lines.
std::string escape_control_characters(std::string_view text);

// The folder transfer loop shared by every protocol: each file below
// `config.local_path` is stored through `session`, its size checked, its
// progress emitted; "upload-complete" at the end. Diagnostic lines go to
// `diagnostics`. A local file that cannot be read is that file's error; the
// run goes on and "upload-complete" names it among what could not be read.
// A stop request ends the run: the file in flight is cut short and removed
// from the server, no further file starts, "upload-cancelled" is emitted
// instead of "upload-complete", and the failure is of kind cancelled
// ("Upload annullato."). While a large file is sent, "upload-bytes" tells
// the run's bytes at most ten times a second (ByteProgress).
std::expected<void, Failure> run_transfer_loop(TransferSession& session, const UploadConfig& config,
                                               EventSink& events, DiagnosticSink& diagnostics,
                                               orvane::StopToken stop = {});

// The same loop starting on `first`; when the connection is lost, `reopen`
// opens a new session as `policy` says (the outcome a line on `diagnostics`),
// the file in flight is sent once more and the run goes on.
//
// With `config.connections` above one, `reopen` also opens the further
// connections (from other threads, so it must be safe to call at once from
// several), and the files are shared out over them: see run_parallel in the
// source. Events and diagnostic lines still go out one at a time and in
// order; "current" counts the files in the order they end.
std::expected<void, Failure> run_transfer_loop(std::unique_ptr<TransferSession> first,
                                               SessionOpener reopen, const UploadConfig& config,
                                               EventSink& events, DiagnosticSink& diagnostics,
                                               const ReconnectPolicy& policy,
                                               orvane::StopToken stop = {});

// Diagnostics on standard error: each line whole, one write each, with its
// control characters escaped, so that a file name or a server's text can
// neither forge a second line nor reach the terminal as an escape sequence.
class StderrDiagnostics final : public DiagnosticSink {
  public:
    void line(std::string_view text) noexcept override;
};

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
