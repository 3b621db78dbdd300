#include "transfer/run/lane.hpp"

#include <fmt/format.h>

#include "transfer/session/remote_path.hpp"

namespace orvane::transfer {

namespace {

// Removes the file a stopped store left partly written (best effort: a
// diagnostic line names it when that fails).
void remove_partial(TransferSession& session, const std::string& remote,
                    DiagnosticSink& diagnostics) {
    if (auto removed = session.remove_file(remote); !removed) {
        diagnostics.line(fmt::format("Could not remove the partly sent file {}: {}", remote,
                                     removed.error().text));
    }
}

}  // namespace

RunShape shape_of(const UploadConfig& config) {
    return config.connections > 1 ? RunShape::shared_out : RunShape::one_by_one;
}

Lane::Lane(const Run& run, SessionSlot& slot, std::size_t index)
    : run_(run),
      slot_(slot),
      index_(index),
      counted_([&report = run.report, index](std::uint64_t n) { report.counted(n, index); }) {}

void Lane::reconnect_if_lost() {
    if (slot_.can_reconnect()) {
        slot_.reconnect(run_.diagnostics);
    }
}

bool Lane::decided_without_sending(const RunFile& file) {
    // A local name such as "..\\..\\etc\\x" turns into "../../etc/x" once its
    // backslashes become slashes: such a file is refused, never sent.
    if (auto refused = leaves_remote_folder(file.name)) {
        run_.report.file_done(index_, file.name, refused_outcome(file.name, *refused));
        return true;
    }
    reconnect_if_lost();
    if (run_.plan != nullptr &&
        run_.plan->unchanged(session(), *file.file, file.name, file.remote)) {
        run_.report.file_done(index_, file.name, FileOutcome{.status = "unchanged"});
        return true;
    }
    return false;
}

void Lane::make_folders(const std::vector<std::string>& folders) {
    session().ensure_remote_dirs(folders);
    if (slot_.can_reconnect() && slot_.reconnect(run_.diagnostics)) {
        session().ensure_remote_dirs(folders);
    }
}

FileOutcome Lane::send(const RunFile& file) {
    TransferSession& session = this->session();
    // One by one, each file asks for its folders first; shared out, they
    // were all made before the first file.
    if (run_.shape == RunShape::one_by_one && has_parent_folder(file.remote)) {
        session.ensure_remote_dirs(remote_folder_chain(file.remote));
    }
    auto local = LocalFile::open(run_.config.local_path, file.file->relative);
    if (!local) {
        // unreadable, or swapped for a link, a pipe, ... since the walk
        FileOutcome outcome = refused_outcome(file.name, local.error().text);
        outcome.unreadable = local.error().kind == Failure::Kind::local_read;
        return outcome;
    }
    local->watch(run_.stop, counted_);
    if (run_.config.update == UploadConfig::Update::changed) {
        local->hash_contents();
    }
    if (auto stored = session.store_file(file.remote, *local); !stored) {
        const Failure& failure = stored.error();
        if (failure.kind == Failure::Kind::cancelled) {
            return FileOutcome{.failure = failure.text, .cut_short = true};
        }
        if (failure.kind == Failure::Kind::local_read) {
            FileOutcome outcome = refused_outcome(file.name, failure.text);
            outcome.unreadable = true;
            return outcome;
        }
        FileOutcome outcome{.failure = failure.text, .kind = failure.error_kind()};
        if (session.traits().logs_store_errors) {
            outcome.line = fmt::format("Upload error for {}: {}", file.name, failure.text);
        }
        return outcome;
    }
    if (auto mismatch = session.check_stored_size(file.remote, file.name, local->bytes_read())) {
        return FileOutcome{.failure = *mismatch, .line = *mismatch};
    }
    return FileOutcome{.sha256 = local->contents_digest()};
}

void Lane::serve(FileQueue& queue) {
    RunReport& report = run_.report;
    for (;;) {
        if (run_.stop.stop_requested()) {
            queue.leave();
            return;
        }
        // Shared out, a connection lost after its last file is opened again
        // before the next file is taken, or the lane leaves (one by one, the
        // next file's decision comes first).
        if (run_.shape == RunShape::shared_out) {
            reconnect_if_lost();
            if (slot_.gave_up() && queue.leave_if_others_serve()) {
                return;
            }
        }
        std::optional<QueuedFile> next = queue.take();
        if (!next) {
            queue.leave();
            return;
        }
        const RunFile& file = run_.files[next->index];
        report.start_file(file.file->size, index_, next->counted);
        if (run_.shape == RunShape::one_by_one && decided_without_sending(file)) {
            queue.reported();
            continue;
        }
        FileOutcome outcome = send(file);
        const bool lost =
            !outcome.unreadable && !outcome.cut_short && session().connection_loss().has_value();
        if (lost && !next->handed_back && !run_.stop.stop_requested() && queue.others_serve()) {
            next->counted = report.hand_back(index_);
            queue.hand_back(*next);
            continue;
        }
        // Once the connection is back, the file is sent once more, from the
        // start (one by one, its folders included).
        if (lost && slot_.can_reconnect() && slot_.reconnect(run_.diagnostics)) {
            report.restart_file(index_);
            outcome = send(file);
        }
        // A file that failed because the run was stopped is not reported: it
        // did not end, it was cut short.
        if (outcome.cut_short || (outcome.failed() && run_.stop.stop_requested())) {
            if (outcome.cut_short) {
                remove_partial(session(), file.remote, run_.diagnostics);
            }
            queue.reported();
            queue.leave();
            return;
        }
        report.file_done(index_, file.name, outcome);
        queue.reported();
    }
}

}  // namespace orvane::transfer
