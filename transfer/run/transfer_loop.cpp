#include "transfer/run/transfer_loop.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "common/cancelled.hpp"
#include "transfer/local/upload_walk.hpp"
#include "transfer/run/progress.hpp"
#include "transfer/run/upload_scheduler.hpp"
#include "transfer/session/remote_path.hpp"
#include "transfer/update/update_plan.hpp"

namespace orvane::transfer {

namespace {

// What became of one attempt to send a file.
struct Attempt {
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
    std::function<void(std::uint64_t)> counted;
};

Attempt refused_attempt(const std::string& name, const std::string& reason) {
    return Attempt{reason, fmt::format("Upload error for {}: {}", name, reason), false, {}};
}

// `make_folders`: the file's folders are asked for first (a run with several
// connections makes them all before the first file).
Attempt send_file(TransferSession& session, const UploadConfig& config, const WalkedFile& file,
                  const std::string& name, const std::string& remote, const FileWatch& watch,
                  bool make_folders = true) {
    if (make_folders && has_parent_folder(remote)) {
        session.ensure_remote_dirs(remote_folder_chain(remote));
    }
    auto local = LocalFile::open(config.local_path, file.relative);
    if (!local) {
        // unreadable, or swapped for a link, a pipe, ... since the walk
        Attempt attempt = refused_attempt(name, local.error().text);
        attempt.unreadable = local.error().kind == Failure::Kind::local_read;
        return attempt;
    }
    local->watch(watch.stop, watch.counted);
    if (config.update == UploadConfig::Update::changed) {
        local->hash_contents();
    }
    if (auto stored = session.store_file(remote, *local); !stored) {
        if (stored.error().kind == Failure::Kind::cancelled) {
            return Attempt{stored.error().text, std::nullopt, false, true};
        }
        if (stored.error().kind == Failure::Kind::local_read) {
            Attempt attempt = refused_attempt(name, stored.error().text);
            attempt.unreadable = true;
            return attempt;
        }
        Attempt attempt{stored.error().text, std::nullopt, false, false,
                        stored.error().error_kind()};
        if (session.traits().logs_store_errors) {
            attempt.line = fmt::format("Upload error for {}: {}", name, stored.error().text);
        }
        return attempt;
    }
    if (auto mismatch = session.check_stored_size(remote, name, local->bytes_read())) {
        return Attempt{*mismatch, *mismatch, false, {}};
    }
    Attempt sent;
    sent.sha256 = local->contents_digest();
    return sent;
}

// Removes the file a stopped store left partly written (best effort: a
// diagnostic line names it when that fails).
void remove_partial(TransferSession& session, const std::string& remote,
                    DiagnosticSink& diagnostics) {
    if (auto removed = session.remove_file(remote); !removed) {
        diagnostics.line(fmt::format("Could not remove the partly sent file {}: {}", remote,
                                     removed.error().text));
    }
}

// Ends a run stopped on request: no further file starts, the file cut
// short is removed, the session is closed, "upload-cancelled" tells how far
// the run got.
std::expected<void, Failure> cancel_run(SessionSlot& slot, const std::string* partial,
                                        std::uint32_t done, std::uint32_t total,
                                        const UploadConfig& config, EventSink& events,
                                        DiagnosticSink& diagnostics) {
    TransferSession& session = slot.session();
    if (partial != nullptr) {
        remove_partial(session, *partial, diagnostics);
    }
    session.close_session();
    events.emit("upload-cancelled", upload_cancelled_json(done, total, config.remote_path));
    return std::unexpected(cancelled_failure());
}

// What a run starts from: the walk, its files and bytes, and what could not
// be read as the page is told it at the end (walk problems first).
struct RunStart {
    FolderWalk walk;
    std::uint32_t total = 0;
    std::uint64_t bytes_total = 0;
    std::vector<UnreadableEntry> unreadable;
};

RunStart start_run(const UploadConfig& config) {
    RunStart start;
    start.walk = collect_local_files(config.local_path);
    start.total = static_cast<std::uint32_t>(start.walk.files.size());
    for (const WalkedFile& file : start.walk.files) {
        start.bytes_total += file.size;
    }
    for (const WalkProblem& problem : start.walk.problems) {
        start.unreadable.push_back(unreadable_entry(problem));
    }
    return start;
}

// An update run leaves out what the server already holds.
std::optional<UpdatePlan> update_plan(const UploadConfig& config, const RunStart& start,
                                      DiagnosticSink& diagnostics) {
    std::optional<UpdatePlan> plan;
    if (config.update == UploadConfig::Update::changed) {
        plan.emplace(config, start.walk, diagnostics);
    }
    return plan;
}

// Ends a run whose every file is reported: "upload-complete", the session closed.
std::expected<void, Failure> complete_run(TransferSession& session, const UploadConfig& config,
                                          std::uint32_t total,
                                          const std::vector<UnreadableEntry>& unreadable,
                                          std::optional<UpdatePlan>& plan, EventSink& events) {
    NotInPackage not_in_package;
    if (plan) {
        plan->finish();
        not_in_package.names = plan->not_in_package(not_in_package.count);
    }
    const std::string completion =
        upload_complete_json(total, config.remote_path, unreadable, not_in_package);
    if (session.traits().closes_before_completion) {
        session.close_session();
        events.emit("upload-complete", completion);
    } else {
        events.emit("upload-complete", completion);
        session.close_session();
    }
    return {};
}

std::expected<void, Failure> run_loop(SessionSlot& slot, const UploadConfig& config,
                                      EventSink& events, DiagnosticSink& diagnostics,
                                      const orvane::StopToken& stop) {
    RunStart start = start_run(config);
    const std::uint32_t total = start.total;
    std::vector<UnreadableEntry>& unreadable = start.unreadable;
    ByteProgress bytes(events, start.bytes_total);
    const FileWatch watch{stop, [&bytes](std::uint64_t n) { bytes.counted(n); }};
    std::uint32_t current = 0;
    auto report = [&](const std::string& name, const std::string& failure,
                      ErrorKind kind = ErrorKind::unknown, const char* sent = "success") {
        ++current;
        bytes.finish_file();
        events.emit("upload-progress",
                    upload_progress_json(current, total, name, failure.empty() ? sent : "error",
                                         failure, kind, bytes.counts()));
    };
    std::optional<UpdatePlan> plan = update_plan(config, start, diagnostics);

    for (const WalkedFile& file : start.walk.files) {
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
            slot.reconnect(diagnostics);
        }
        if (plan && plan->unchanged(slot.session(), file, name, remote)) {
            report(name, {}, ErrorKind::unknown, "unchanged");
            continue;
        }
        Attempt attempt = send_file(slot.session(), config, file, name, remote, watch);
        // The connection was lost while this file was in flight: once it is
        // back, the file is sent once more, from the start (folders included).
        if (!attempt.unreadable && !attempt.cancelled && slot.can_reconnect() &&
            slot.reconnect(diagnostics)) {
            bytes.restart_file();
            attempt = send_file(slot.session(), config, file, name, remote, watch);
        }
        // A file that failed because the run was stopped is not reported: it
        // did not end, it was cut short.
        if (attempt.cancelled || (!attempt.failure.empty() && stop.stop_requested())) {
            return cancel_run(slot, attempt.cancelled ? &remote : nullptr, current, total, config,
                              events, diagnostics);
        }
        // A file that cannot be read is that file's failure; the run goes on.
        if (attempt.unreadable) {
            unreadable.push_back({name, WalkProblem::Kind::unreadable_file, attempt.failure});
        }
        if (attempt.line) {
            diagnostics.line(*attempt.line);
        }
        if (plan && attempt.failure.empty()) {
            plan->verified(name, attempt.sha256);
        }
        report(name, attempt.failure, attempt.kind);
    }
    return complete_run(slot.session(), config, total, unreadable, plan, events);
}

// The reports of a run over several connections, under one lock: the events
// go out one at a time and in order whatever connection a file went on,
// `current` counts the files in the order they end, the run's bytes add up
// over all connections, and the manifest has one writer.
class SharedReport {
  public:
    SharedReport(EventSink& events, DiagnosticSink& diagnostics, RunStart& start, std::size_t lanes,
                 UpdatePlan* plan)
        : events_(events),
          diagnostics_(diagnostics),
          total_(start.total),
          unreadable_(start.unreadable),
          bytes_(events, start.bytes_total, lanes),
          plan_(plan) {}

    void start_file(std::uint64_t size, std::size_t lane, std::uint64_t counted) {
        std::lock_guard lock(mutex_);
        bytes_.start_file(size, lane, counted);
    }
    void counted(std::uint64_t bytes, std::size_t lane) {
        std::lock_guard lock(mutex_);
        bytes_.counted(bytes, lane);
    }
    void restart_file(std::size_t lane) {
        std::lock_guard lock(mutex_);
        bytes_.restart_file(lane);
    }
    std::uint64_t hand_back(std::size_t lane) {
        std::lock_guard lock(mutex_);
        return bytes_.hand_back(lane);
    }

    // The file's one "upload-progress"; what it adds to the end of the run.
    void file_done(std::size_t lane, const std::string& name, const Attempt& attempt,
                   const char* sent = "success") {
        std::lock_guard lock(mutex_);
        // A file that cannot be read is that file's failure; the run goes on.
        if (attempt.unreadable) {
            unreadable_.push_back({name, WalkProblem::Kind::unreadable_file, attempt.failure});
        }
        if (attempt.line) {
            diagnostics_.line(*attempt.line);
        }
        if (plan_ != nullptr && attempt.failure.empty() && !attempt.sha256.empty()) {
            plan_->verified(name, attempt.sha256);
        }
        ++current_;
        bytes_.finish_file(lane);
        events_.emit(
            "upload-progress",
            upload_progress_json(current_, total_, name, attempt.failure.empty() ? sent : "error",
                                 attempt.failure, attempt.kind, bytes_.counts()));
    }

    std::uint32_t current() {
        std::lock_guard lock(mutex_);
        return current_;
    }

  private:
    std::mutex mutex_;
    EventSink& events_;
    DiagnosticSink& diagnostics_;
    const std::uint32_t total_;
    std::uint32_t current_ = 0;
    std::vector<UnreadableEntry>& unreadable_;
    ByteProgress bytes_;
    UpdatePlan* plan_;
};

// One file of a run over several connections, decided on before the first is sent.
struct PlannedFile {
    const WalkedFile* file;
    std::string name;
    std::string remote;
};

// What the connections of one run share.
struct SharedRun {
    const UploadConfig& config;
    const std::vector<PlannedFile>& files;
    SharedReport& report;
    FileQueue& queue;
    DiagnosticSink& diagnostics;
    const orvane::StopToken& stop;
};

// One connection's share of a run: files taken one by one until none is
// left or the run is stopped. A file whose connection is lost goes back to
// the others once; otherwise the connection is opened again as with one
// connection, and the file sent once more.
void serve(const SharedRun& run, SessionSlot& slot, std::size_t lane) {
    const FileWatch watch{run.stop, [&run, lane](std::uint64_t n) { run.report.counted(n, lane); }};
    for (;;) {
        if (run.stop.stop_requested()) {
            run.queue.leave();
            return;
        }
        // Lost after its last file: opened again now, or the connection leaves.
        if (slot.can_reconnect()) {
            slot.reconnect(run.diagnostics);
        }
        if (slot.gave_up() && run.queue.leave_if_others_serve()) {
            return;
        }
        std::optional<QueuedFile> next = run.queue.take();
        if (!next) {
            run.queue.leave();
            return;
        }
        const PlannedFile& planned = run.files[next->index];
        run.report.start_file(planned.file->size, lane, next->counted);
        Attempt attempt = send_file(slot.session(), run.config, *planned.file, planned.name,
                                    planned.remote, watch, /*make_folders=*/false);
        const bool lost = !attempt.unreadable && !attempt.cancelled &&
                          slot.session().connection_loss().has_value();
        if (lost && !next->handed_back && !run.stop.stop_requested() && run.queue.others_serve()) {
            next->counted = run.report.hand_back(lane);
            run.queue.hand_back(*next);
            continue;
        }
        if (lost && slot.can_reconnect() && slot.reconnect(run.diagnostics)) {
            run.report.restart_file(lane);
            attempt = send_file(slot.session(), run.config, *planned.file, planned.name,
                                planned.remote, watch, /*make_folders=*/false);
        }
        // A file that failed because the run was stopped is not reported: it
        // did not end, it was cut short.
        if (attempt.cancelled || (!attempt.failure.empty() && run.stop.stop_requested())) {
            if (attempt.cancelled) {
                remove_partial(slot.session(), planned.remote, run.diagnostics);
            }
            run.queue.reported();
            run.queue.leave();
            return;
        }
        run.report.file_done(lane, planned.name, attempt);
        run.queue.reported();
    }
}

// Threads joined when the scope ends, however it ends.
class Connections {
  public:
    Connections() = default;
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;
    ~Connections() {
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }
    template <typename Body>
    void start(Body body) {
        threads_.emplace_back(std::move(body));
    }

  private:
    std::vector<std::thread> threads_;
};

// The run over several connections. Files refused by name and, in an update
// run, files the server already holds are reported first, on the first
// connection; then every folder is made there, once; then the files go out
// over the connections, largest first. A further connection the server
// refuses (too many from one address: 421 or 530, an SSH disconnect) is not
// used and not tried again: the run goes on with those that opened.
std::expected<void, Failure> run_parallel(SessionSlot& first, const SessionOpener& open_more,
                                          const ReconnectPolicy& policy, const UploadConfig& config,
                                          EventSink& events, DiagnosticSink& sink,
                                          const orvane::StopToken& stop) {
    SerialisedDiagnostics diagnostics(sink);
    RunStart start = start_run(config);
    std::optional<UpdatePlan> plan = update_plan(config, start, diagnostics);
    SharedReport report(events, diagnostics, start, config.connections, plan ? &*plan : nullptr);

    std::vector<PlannedFile> files;
    std::vector<std::uint64_t> sizes;
    std::vector<std::string> remotes;
    for (const WalkedFile& file : start.walk.files) {
        if (stop.stop_requested()) {
            return cancel_run(first, nullptr, report.current(), start.total, config, events,
                              diagnostics);
        }
        std::string name = display_name(file.relative);
        if (auto refused = leaves_remote_folder(name)) {
            report.start_file(file.size, 0, 0);
            report.file_done(0, name, refused_attempt(name, *refused));
            continue;
        }
        std::string remote = remote_file_path(config.remote_path, name);
        if (first.can_reconnect()) {
            first.reconnect(diagnostics);
        }
        if (plan && plan->unchanged(first.session(), file, name, remote)) {
            report.start_file(file.size, 0, 0);
            report.file_done(0, name, Attempt{}, "unchanged");
            continue;
        }
        sizes.push_back(file.size);
        remotes.push_back(remote);
        files.push_back({&file, std::move(name), std::move(remote)});
    }

    FileQueue queue(largest_first(sizes), stop);
    queue.join();
    const SharedRun run{config, files, report, queue, diagnostics, stop};
    const std::size_t wanted = std::min<std::size_t>(config.connections, files.size());
    {
        Connections others;
        for (std::size_t lane = 1; lane < wanted; ++lane) {
            others.start([&, lane] {
                // Opened while the first connection makes the folders.
                auto opened = open_more();
                if (!opened) {
                    if (!stop.stop_requested()) {
                        diagnostics.line(
                            fmt::format("Connection {} of {} not opened; going on without it: {}",
                                        lane + 1, wanted, opened.error().text));
                    }
                    return;
                }
                queue.join();
                SessionSlot slot(std::move(*opened), open_more, policy, stop);
                serve(run, slot, lane);
                slot.session().close_session();
            });
        }
        if (!stop.stop_requested()) {
            // The files go out without asking for their folders, so a first
            // connection lost while making them is opened again and asked
            // once more: no file is sent towards a folder never made.
            const std::vector<std::string> folders = folders_of(remotes);
            first.session().ensure_remote_dirs(folders);
            if (first.can_reconnect() && first.reconnect(diagnostics)) {
                first.session().ensure_remote_dirs(folders);
            }
        }
        queue.open();
        serve(run, first, 0);
    }  // every connection has ended

    const std::uint32_t done = report.current();
    if (done < start.total && stop.stop_requested()) {
        return cancel_run(first, nullptr, done, start.total, config, events, diagnostics);
    }
    return complete_run(first.session(), config, start.total, start.unreadable, plan, events);
}

}  // namespace

std::expected<void, Failure> run_transfer_loop(TransferSession& session, const UploadConfig& config,
                                               EventSink& events, DiagnosticSink& diagnostics,
                                               orvane::StopToken stop) {
    SessionSlot slot(session);
    return run_loop(slot, config, events, diagnostics, stop);
}

std::expected<void, Failure> run_transfer_loop(std::unique_ptr<TransferSession> first,
                                               SessionOpener reopen, const UploadConfig& config,
                                               EventSink& events, DiagnosticSink& diagnostics,
                                               const ReconnectPolicy& policy,
                                               orvane::StopToken stop) {
    SessionSlot slot(std::move(first), reopen, policy, stop);
    if (config.connections > 1) {
        return run_parallel(slot, reopen, policy, config, events, diagnostics, stop);
    }
    return run_loop(slot, config, events, diagnostics, stop);
}

}  // namespace orvane::transfer
