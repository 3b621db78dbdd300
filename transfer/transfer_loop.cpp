/*
 * Sends a local folder tree to a server file by file through a TransferSession and tells the page
 * how it goes in JSON events. Both entry points wrap their session in a SessionSlot and pass it to
 * run_loop, which walks the folder and, for each file, checks the stop request and the name,
 * reconnects if it can, lets the update plan skip it, or sends it with send_file. The resulting
 * Attempt decides what is reported, logged or resent, or whether the run is cancelled. Byte counts
 * take their own path: reads of the local file call ByteProgress, which emits spaced-out events
 * between the per-file ones.
 */
#include "transfer/transfer_loop.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "common/json_text.hpp"

#include "transfer/stop_request.hpp"

#include "transfer/update_plan.hpp"

namespace orvane::transfer {

namespace {

// Empty pieces and "." are dropped while ".." is kept, so "/a//./b/" gives "a" and "b", and "" or
// "/" gives nothing.
std::vector<std::string> split_components(const std::string& path) {
    std::vector<std::string> components;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string::npos) {
            slash = path.size();
        }
        std::string piece = path.substr(at, slash - at);
        if (!piece.empty() && piece != ".") {
            components.push_back(std::move(piece));
        }
        // After the last piece this steps past path.size(), which is what ends the loop.
        at = slash + 1;
    }
    return components;
}

}  // namespace

// The text is escaped before the newline is added, so one call stays one line on stderr even when
// a file name holds line breaks.
void StderrDiagnostics::line(std::string_view text) noexcept {
    try {
        const std::string out = escape_control_characters(text) + "\n";
        std::fputs(out.c_str(), stderr);
        std::fflush(stderr);
    } catch (...) {  // out of memory: the line is lost, the job goes on
    }
}

// Makes control characters visible and copies the rest, bytes from 0x80 up included, so UTF-8
// names stay readable. A backslash already in the text is copied as it is.
std::string escape_control_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // In UTF-8 the controls U+0080 to U+009F are the byte C2 followed by 80 to 9F. The length
        // test comes first so that a C2 at the very end is copied without reading past the text.
        const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c1) {
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[++i]));
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            out += fmt::format("\\x{:02x}", byte);
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

FolderWalk collect_local_files(const std::string& local_path) {
    return walk_folder(local_path);
}

// Gives the reason to refuse a name, or nothing when it may be sent. Whole components are
// compared, so "a/../b" is refused while "a..b" and "..a" pass.
std::optional<std::string> leaves_remote_folder(const std::string& display_name) {
    std::string converted = display_name;
    // The same conversion as in remote_file_path, so the check sees the components the server
    // would see.
    std::replace(converted.begin(), converted.end(), '\\', '/');
    std::size_t at = 0;
    while (at <= converted.size()) {
        // With no further slash, find gives npos, the largest value, and min turns it into the end
        // of the text.
        std::size_t slash = std::min(converted.find('/', at), converted.size());
        std::string_view piece(converted.data() + at, slash - at);
        if (piece == "." || piece == "..") {
            return fmt::format(
                "the remote path would hold a \"{}\" component ({}), so the file is not sent",
                piece, converted);
        }
        at = slash + 1;
    }
    return std::nullopt;
}

// Trailing slashes of the base are dropped before joining: "/www/" and "a\b.txt" give
// "/www/a/b.txt", and a base of "/" gives "/a/b.txt". Backslashes in the base are converted too.
std::string remote_file_path(const std::string& remote_path, const std::string& display_name) {
    std::string base = remote_path;
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    std::string joined = fmt::format("{}/{}", base, display_name);
    for (char& c : joined) {
        if (c == '\\') {
            c = '/';
        }
    }
    return joined;
}

// True for a path with at least one component. "/x.txt" counts as well; its folder chain is then
// empty.
bool has_parent_folder(const std::string& remote_file) {
    return !split_components(remote_file).empty();
}

// Lists the folders above the file, outermost first, so that each parent is created before its
// child: "/www/a/b.txt" gives "/www" and "/www/a". The results start with a slash even when the
// input does not.
std::vector<std::string> remote_folder_chain(const std::string& remote_file) {
    std::vector<std::string> pieces = split_components(remote_file);
    std::vector<std::string> chain;
    std::string folder;
    // Leaves out the last piece, the file itself. Written as i + 1 because size() - 1 would wrap
    // around for an empty list.
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        folder += '/';
        folder += pieces[i];
        chain.push_back(folder);
    }
    return chain;
}

// The message, kind and byte counts are left out when empty, unknown or absent, so a reader has to
// treat those members as optional.
std::string upload_progress_json(std::uint32_t current, std::uint32_t total,
                                 const std::string& filename, const std::string& status,
                                 const std::string& message, ErrorKind kind,
                                 std::optional<ByteCounts> bytes) {
    JsonWriter payload;
    payload.begin_object();
    payload.member("current", current);
    payload.member("total", total);
    payload.member("filename", filename);
    payload.member("status", status);
    if (!message.empty()) {
        payload.member("message", message);
    }
    if (kind != ErrorKind::unknown) {
        payload.member("kind", error_kind_name(kind));
    }
    if (bytes) {
        payload.member("bytes_done", bytes->done);
        payload.member("bytes_total", bytes->total);
    }
    return std::move(payload.end_object()).text();
}

std::string upload_bytes_json(ByteCounts bytes) {
    JsonWriter payload;
    payload.begin_object();
    payload.member("bytes_done", bytes.done);
    payload.member("bytes_total", bytes.total);
    return std::move(payload.end_object()).text();
}

// run_loop passes as done the number of files already reported, failed and unchanged ones
// included, not the number sent.
std::string upload_cancelled_json(std::uint32_t done, std::uint32_t total,
                                  const std::string& remote_path) {
    JsonWriter payload;
    payload.begin_object();
    payload.member("done", done);
    payload.member("total", total);
    payload.member("remote_path", remote_path);
    return std::move(payload.end_object()).text();
}

void ByteProgress::start_file(std::uint64_t size) {
    file_size_ = size;
    in_file_ = 0;
    attempt_ = 0;
    reads_ = 0;
}

// Unlike start_file, this keeps in_file_, so the shown figure does not fall back when a file is
// sent again.
void ByteProgress::restart_file() {
    attempt_ = 0;
    reads_ = 0;
}

void ByteProgress::counted(std::uint64_t bytes) {
    attempt_ += bytes;
    // Capped at the size given to start_file, so a file that has grown since cannot exceed its
    // share, and never lowered. With 60 of 100 bytes reached before a resend, the figure stays at
    // 60 until the new attempt passes it.
    in_file_ = std::max(in_file_, std::min(attempt_, file_size_));
    // A file read whole at once is told by its progress event alone.
    if (++reads_ < 2) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // emitted_ is not reset between files, so the gap also holds across many small files.
    if (emitted_ && now - *emitted_ < kBytesEventGap) {
        return;
    }
    emitted_ = now;
    events_.emit("upload-bytes", upload_bytes_json(counts()));
}

// Adds the file's full size whatever became of it, then clears the per-file counters so that its
// bytes are not left standing beside done_.
void ByteProgress::finish_file() {
    done_ += file_size_;
    start_file(0);
}

std::string upload_complete_json(std::uint32_t total_files, const std::string& remote_path,
                                 const std::vector<UnreadableEntry>& unreadable,
                                 const NotInPackage& not_in_package) {
    JsonWriter payload;
    payload.begin_object();
    payload.member("total_files", total_files);
    payload.member("remote_path", remote_path);
    if (!unreadable.empty()) {
        write_unreadable(payload.key("unreadable"), unreadable);
    }
    if (not_in_package.count > 0) {
        payload.member("not_in_package_count", not_in_package.count);
        payload.member("not_in_package", not_in_package.names);
    }
    return std::move(payload.end_object()).text();
}

namespace {

// What became of one attempt to send a file.
struct Attempt {
    // Several initialisers below fill this struct by position; reordering members, the two flags
    // above all, would shift values without a compile error.
    std::string failure{};                // the file's reason; empty when it was sent
    std::optional<std::string> line;      // its diagnostic line
    bool unreadable = false;              // the local file could not be read
    bool cancelled = false;               // stopped on request, the remote file maybe partly sent
    ErrorKind kind = ErrorKind::unknown;  // what the server's refusal means to the user
    std::string sha256{};                 // of the bytes sent, in an update run
};

// Where a file's reads look for the stop request and report their bytes.
struct FileWatch {
    orvane::StopToken stop;
    // A reference: the ByteProgress belongs to run_loop and has to outlive the reads that report
    // to it.
    ByteProgress& bytes;
};

Attempt refused_attempt(const std::string& name, const std::string& reason) {
    return Attempt{reason, fmt::format("Upload error for {}: {}", name, reason), false, {}};
}

// Makes the folders, opens the local file, stores it and checks the stored size. The watch and the
// hashing are set up before store_file, because that call reads the contents.
Attempt send_file(TransferSession& session, const UploadConfig& config, const WalkedFile& file,
                  const std::string& name, const std::string& remote, const FileWatch& watch) {
    if (has_parent_folder(remote)) {
        session.ensure_remote_dirs(remote_folder_chain(remote));
    }
    auto local = LocalFile::open(config.local_path, file.relative);
    if (!local) {
        // unreadable, or swapped for a link, a pipe, ... since the walk
        Attempt attempt = refused_attempt(name, local.error().text);
        // A file swapped for something else stays an ordinary failure and does not enter the list
        // of unreadable files.
        attempt.unreadable = local.error().kind == LocalFileError::Kind::unreadable;
        return attempt;
    }
    local->watch(watch.stop, [&bytes = watch.bytes](std::uint64_t n) { bytes.counted(n); });
    if (config.update == UploadConfig::Update::changed) {
        local->hash_contents();
    }
    if (auto stored = session.store_file(remote, *local); !stored) {
        if (stored.error().kind == Failure::Kind::cancelled) {
            return Attempt{stored.error().text, std::nullopt, false, true};
        }
        // A read that fails midway is marked unreadable too, which keeps run_loop from
        // reconnecting and sending the file again.
        if (stored.error().kind == Failure::Kind::local_read) {
            Attempt attempt = refused_attempt(name, stored.error().text);
            attempt.unreadable = true;
            return attempt;
        }
        Attempt attempt{stored.error().text, std::nullopt, false, false,
                        stored.error().error_kind()};
        // SFTP sessions answer false here, so their store errors reach the user through the
        // progress event without a diagnostic line.
        if (session.traits().logs_store_errors) {
            attempt.line = fmt::format("Upload error for {}: {}", name, stored.error().text);
        }
        return attempt;
    }
    // Compared with the bytes actually read, not the size from the walk, so a file that changed in
    // between is not taken for a mismatch.
    if (auto mismatch = session.check_stored_size(remote, name, local->bytes_read())) {
        return Attempt{*mismatch, *mismatch, false, {}};
    }
    Attempt sent;
    sent.sha256 = local->contents_digest();
    return sent;
}

// Ends a run stopped on request: no further file starts, the file cut
// short is removed (best effort: a diagnostic line names it when that fails),
// the session is closed, "upload-cancelled" tells how far the run got.
std::expected<void, Failure> cancel_run(SessionSlot& slot, const std::string* partial,
                                        std::uint32_t done, std::uint32_t total,
                                        const UploadConfig& config, EventSink& events,
                                        DiagnosticSink& diagnostics) {
    TransferSession& session = slot.session();
    // Null when no remote file was cut short. The removal needs the session, so it comes before
    // the close.
    if (partial != nullptr) {
        if (auto removed = session.remove_file(*partial); !removed) {
            diagnostics.line(fmt::format("Could not remove the partly sent file {}: {}", *partial,
                                         removed.error().text));
        }
    }
    session.close_session();
    events.emit("upload-cancelled", upload_cancelled_json(done, total, config.remote_path));
    return std::unexpected(cancelled_failure());
}

// Succeeds even when single files failed, since those are told through events; a stop request is
// what makes it return a failure.
std::expected<void, Failure> run_loop(SessionSlot& slot, const UploadConfig& config,
                                      EventSink& events, DiagnosticSink& diagnostics,
                                      const orvane::StopToken& stop) {
    const FolderWalk walk = collect_local_files(config.local_path);
    const auto total = static_cast<std::uint32_t>(walk.files.size());
    std::uint64_t bytes_total = 0;
    for (const WalkedFile& file : walk.files) {
        // start_file gets these same sizes, so the finished files add up to this total.
        bytes_total += file.size;
    }
    ByteProgress bytes(events, bytes_total);
    const FileWatch watch{stop, bytes};
    std::uint32_t current = 0;
    // Told to the page at the end: what could not be read, walk problems first.
    std::vector<UnreadableEntry> unreadable;
    for (const WalkProblem& problem : walk.problems) {
        unreadable.push_back(unreadable_entry(problem));
    }
    // Ends a file: called once for each file that does not end the run, which keeps current in
    // step. finish_file comes before counts() so that the event already includes this file.
    auto report = [&](const std::string& name, const std::string& failure,
                      ErrorKind kind = ErrorKind::unknown, const char* sent = "success") {
        ++current;
        bytes.finish_file();
        events.emit("upload-progress",
                    upload_progress_json(current, total, name, failure.empty() ? sent : "error",
                                         failure, kind, bytes.counts()));
    };
    // An update run leaves out what the server already holds.
    std::optional<UpdatePlan> plan;
    // Stays empty in other modes, so each later use tests it first.
    if (config.update == UploadConfig::Update::changed) {
        plan.emplace(config, walk, diagnostics);
    }

    for (const WalkedFile& file : walk.files) {
        if (stop.stop_requested()) {
            return cancel_run(slot, nullptr, current, total, config, events, diagnostics);
        }
        bytes.start_file(file.size);
        const std::string name = display_name(file.relative);
        // A local name such as "..\\..\\etc\\x" turns into "../../etc/x" once its
        // backslashes become slashes: such a file is refused, never sent.
        if (auto refused = leaves_remote_folder(name)) {
            diagnostics.line(fmt::format("Upload error for {}: {}", name, *refused));
            report(name, *refused);
            continue;
        }
        const std::string remote = remote_file_path(config.remote_path, name);

        // A connection lost after the previous file.
        if (slot.can_reconnect()) {
            // The result is not looked at: the file is tried either way, and its own outcome is
            // what gets reported.
            slot.reconnect(diagnostics);
        }
        if (plan && plan->unchanged(slot.session(), file, name, remote)) {
            report(name, {}, ErrorKind::unknown, "unchanged");
            continue;
        }
        // The session is asked from the slot again for each use instead of being held across a
        // reconnect.
        Attempt attempt = send_file(slot.session(), config, file, name, remote, watch);
        // The connection was lost while this file was in flight: once it is
        // back, the file is sent once more, from the start (folders included).
        if (!attempt.unreadable && !attempt.cancelled && slot.can_reconnect() &&
            slot.reconnect(diagnostics)) {
            bytes.restart_file();
            // Replaces the first outcome, so only the second is reported; there is no third try.
            attempt = send_file(slot.session(), config, file, name, remote, watch);
        }
        // A file that failed because the run was stopped is not reported: it
        // did not end, it was cut short.
        if (attempt.cancelled || (!attempt.failure.empty() && stop.stop_requested())) {
            // Only an attempt marked cancelled hands over its remote path for removal. The file is
            // not counted in current, as report has not run for it.
            return cancel_run(slot, attempt.cancelled ? &remote : nullptr, current, total, config,
                              events, diagnostics);
        }
        // A file that cannot be read is that file's failure; the run goes on.
        if (attempt.unreadable) {
            // Listed for the completion event in addition to the error event that report sends
            // below.
            unreadable.push_back({name, WalkProblem::Kind::unreadable_file, attempt.failure});
        }
        if (attempt.line) {
            diagnostics.line(*attempt.line);
        }
        if (plan && attempt.failure.empty()) {
            // Reached only after the stored size has passed its check, so the plan records no
            // failed file.
            plan->verified(name, attempt.sha256);
        }
        report(name, attempt.failure, attempt.kind);
    }

    NotInPackage not_in_package;
    if (plan) {
        // A cancelled run has returned by now and does not get here.
        plan->finish();
        not_in_package.names = plan->not_in_package(not_in_package.count);
    }
    TransferSession& session = slot.session();
    const std::string completion =
        upload_complete_json(total, config.remote_path, unreadable, not_in_package);
    // The transport decides the order; SFTP sessions emit the event first and close afterwards.
    if (session.traits().closes_before_completion) {
        session.close_session();
        events.emit("upload-complete", completion);
    } else {
        events.emit("upload-complete", completion);
        session.close_session();
    }
    return {};
}

}  // namespace

std::expected<void, Failure> run_transfer_loop(TransferSession& session, const UploadConfig& config,
                                               EventSink& events, DiagnosticSink& diagnostics,
                                               orvane::StopToken stop) {
    // The session is borrowed: the caller keeps it alive for the whole run, and the slot is given
    // no means to open another.
    SessionSlot slot(session);
    return run_loop(slot, config, events, diagnostics, stop);
}

std::expected<void, Failure> run_transfer_loop(std::unique_ptr<TransferSession> first,
                                               SessionOpener reopen, const UploadConfig& config,
                                               EventSink& events, DiagnosticSink& diagnostics,
                                               const ReconnectPolicy& policy,
                                               orvane::StopToken stop) {
    // Here the slot takes over the session and the opener for new ones. It gets the stop token as
    // well, which run_loop still needs, so the token is copied and not moved.
    SessionSlot slot(std::move(first), std::move(reopen), policy, stop);
    return run_loop(slot, config, events, diagnostics, stop);
}

}  // namespace orvane::transfer
