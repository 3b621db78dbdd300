#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/diagnostic_sink.hpp"
#include "common/event_sink.hpp"
#include "common/failure.hpp"
#include "common/file_walk.hpp"
#include "transfer/folder_listing.hpp"
#include "transfer/reconnect.hpp"
#include "transfer/transfer_session.hpp"
#include "transfer/upload_config.hpp"

namespace orvane::transfer {

// Every regular file below `local_path` in walk order (links, folders and
// special files skipped, hidden files kept); `local_path` naming a file gives
// that file alone; a missing root gives nothing. Beside them, the folders that
// could not be listed and the links that lead nowhere.
FolderWalk collect_local_files(const std::string& local_path);

// Why the file named `display_name` must not be sent: once its backslashes
// are turned into "/", one of its components is "." or ".." and the remote
// path would point outside (or back into) the destination folder. Nothing
// when the name is safe.
std::optional<std::string> leaves_remote_folder(const std::string& display_name);

// `remote_path` without its trailing slashes, "/", the display name; every
// backslash turned into "/". Nothing else is normalised.
std::string remote_file_path(const std::string& remote_path, const std::string& display_name);

// The folders that must exist before `remote_file` is stored, top down, each
// an absolute path: /_app/css/site.css gives /_app, /_app/css.
std::vector<std::string> remote_folder_chain(const std::string& remote_file);

// False only for a remote file path with no parent at all (a lone "/").
bool has_parent_folder(const std::string& remote_file);

// `text` with its control characters written as escapes ("\n", "\r", "\t",
// "\x1b"; C1 controls as "\u{9b}"), for the diagnostic lines.
std::string escape_control_characters(std::string_view text);

// The folder transfer loop shared by every protocol: each file below
// `config.local_path` is stored through `session`, its size checked, its
// progress emitted; "upload-complete" at the end. Diagnostic lines go to
// `diagnostics`. A local file that cannot be read is that file's error; the
// run goes on and "upload-complete" names it among what could not be read.
std::expected<void, Failure> run_transfer_loop(TransferSession& session, const UploadConfig& config,
                                               EventSink& events, DiagnosticSink& diagnostics);

// The same loop starting on `first`; when the connection is lost, `reopen`
// opens a new session as `policy` says (the outcome a line on `diagnostics`),
// the file in flight is sent once more and the run goes on.
std::expected<void, Failure> run_transfer_loop(std::unique_ptr<TransferSession> first,
                                               SessionOpener reopen, const UploadConfig& config,
                                               EventSink& events, DiagnosticSink& diagnostics,
                                               const ReconnectPolicy& policy);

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
// order. A failed file's reason goes in "message" after the four fields; what
// could not be read goes in "unreadable" after the two, then the files on the
// server that are not in the package ("not_in_package_count",
// "not_in_package"). These keys are left out when there is nothing to say, so
// a clean run's events are exactly the four-key and two-key payloads.
std::string upload_progress_json(std::uint32_t current, std::uint32_t total,
                                 const std::string& filename, const std::string& status,
                                 const std::string& message = {});
std::string upload_complete_json(std::uint32_t total_files, const std::string& remote_path,
                                 const std::vector<UnreadableEntry>& unreadable = {},
                                 const NotInPackage& not_in_package = {});

}  // namespace orvane::transfer
