#include "transfer/run/transfer_loop.hpp"

#include <algorithm>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "common/cancelled.hpp"
#include "transfer/local/upload_walk.hpp"
#include "transfer/run/lane.hpp"
#include "transfer/run/run_report.hpp"
#include "transfer/run/upload_scheduler.hpp"
#include "transfer/session/remote_path.hpp"
#include "transfer/update/update_plan.hpp"

namespace orvane::transfer {

namespace {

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

// Every file the walk found, with its display name and remote path.
std::vector<RunFile> run_files(const UploadConfig& config, const FolderWalk& walk) {
    std::vector<RunFile> files;
    files.reserve(walk.files.size());
    for (const WalkedFile& file : walk.files) {
        std::string name = display_name(file.relative);
        std::string remote = remote_file_path(config.remote_path, name);
        files.push_back({&file, std::move(name), std::move(remote)});
    }
    return files;
}

// Shared out, every file is decided on before the first is sent, on the first
// lane: refused names and, in an update run, what the server holds already
// are reported now, so that the folders made next are only those of the
// files to send. The rest go out largest first. One by one, each file is
// decided on as its turn comes, and the files go in walk order.
std::deque<QueuedFile> files_to_send(const Run& run, Lane& first) {
    if (run.shape == RunShape::one_by_one) {
        return in_walk_order(run.files.size());
    }
    std::vector<std::size_t> kept;
    std::vector<std::uint64_t> sizes;
    for (std::size_t index = 0; index < run.files.size(); ++index) {
        if (run.stop.stop_requested()) {
            return {};
        }
        const RunFile& file = run.files[index];
        run.report.start_file(file.file->size, 0);
        if (!first.decided_without_sending(file)) {
            kept.push_back(index);
            sizes.push_back(file.file->size);
        }
    }
    std::deque<QueuedFile> order = largest_first(sizes);
    for (QueuedFile& queued : order) {
        queued.index = kept[queued.index];
    }
    return order;
}

// Every folder the files in `queue` need, each once, in the order the walk
// met them (shared out only: one by one, each file asks for its own chain as
// its turn comes).
std::optional<std::vector<std::string>> folders_first(const Run& run,
                                                      const std::deque<QueuedFile>& queue) {
    if (run.shape == RunShape::one_by_one) {
        return std::nullopt;
    }
    std::vector<std::size_t> walk_indices;
    for (const QueuedFile& queued : queue) {
        walk_indices.push_back(queued.index);
    }
    std::sort(walk_indices.begin(), walk_indices.end());
    std::vector<std::string> remotes;
    for (std::size_t index : walk_indices) {
        remotes.push_back(run.files[index].remote);
    }
    return folders_of(remotes);
}

// The one place a run's end is decided, once every lane has ended. Stopped
// before every file was reported, the run is cancelled: the first session is
// closed and "upload-cancelled" tells how far the run got. Otherwise it is
// complete: "upload-complete", with the session closed before it (FTP) or
// after it (SFTP).
std::expected<void, Failure> end_run(const Run& run, TransferSession& first, EventSink& events) {
    if (run.report.current() < run.report.total() && run.stop.stop_requested()) {
        first.close_session();
        events.emit("upload-cancelled", run.report.cancellation(run.config.remote_path));
        return std::unexpected(cancelled_failure());
    }
    const std::string completion = run.report.completion(run.config.remote_path);
    if (first.traits().closes_before_completion) {
        first.close_session();
        events.emit("upload-complete", completion);
    } else {
        events.emit("upload-complete", completion);
        first.close_session();
    }
    return {};
}

// A run: the walk, the files decided on, the folders (shared out), the files
// over the lanes, the end. Further lanes are opened with `open_more` while the
// first one makes the folders; a lane the server refuses (too many
// connections from one address: 421 or 530, an SSH disconnect) is not used
// and not tried again: the run goes on with those that opened.
std::expected<void, Failure> run_upload(SessionSlot& first_slot, const SessionOpener& open_more,
                                        const ReconnectPolicy& policy, const UploadConfig& config,
                                        EventSink& events, DiagnosticSink& sink,
                                        const orvane::StopToken& stop) {
    SerialisedDiagnostics diagnostics(sink);
    const FolderWalk walk = collect_local_files(config.local_path);
    std::uint64_t bytes_total = 0;
    for (const WalkedFile& file : walk.files) {
        bytes_total += file.size;
    }
    // What could not be read is told at the end, walk problems first.
    std::vector<UnreadableEntry> unreadable;
    for (const WalkProblem& problem : walk.problems) {
        unreadable.push_back(unreadable_entry(problem));
    }
    // An update run leaves out what the server already holds.
    std::optional<UpdatePlan> plan;
    if (config.update == UploadConfig::Update::changed) {
        plan.emplace(destination_of(config), config.local_path, walk, diagnostics);
    }
    const RunShape shape = shape_of(config);
    const std::size_t lanes = shape == RunShape::one_by_one ? 1 : config.connections;
    RunReport report(events, diagnostics, static_cast<std::uint32_t>(walk.files.size()),
                     bytes_total, std::move(unreadable), lanes, plan ? &*plan : nullptr);
    const Run run{
        config, shape, run_files(config, walk), report, diagnostics, plan ? &*plan : nullptr, stop};
    Lane first(run, first_slot, 0);

    std::deque<QueuedFile> order = files_to_send(run, first);
    const std::optional<std::vector<std::string>> folders = folders_first(run, order);
    // Without an opener the first lane is the only one.
    const std::size_t wanted = std::min(open_more ? lanes : 1, order.size());
    FileQueue queue(std::move(order), stop);
    queue.join();
    {
        Connections others;
        for (std::size_t index = 1; index < wanted && !stop.stop_requested(); ++index) {
            others.start([&, index] {
                // Opened while the first lane makes the folders.
                auto opened = open_unless_stopped(open_more, stop);
                if (!opened) {
                    if (!stop.stop_requested()) {
                        diagnostics.line(
                            fmt::format("Connection {} of {} not opened; going on without it: {}",
                                        index + 1, wanted, opened.error().text));
                    }
                    return;
                }
                queue.join();
                SessionSlot slot(std::move(*opened), open_more, policy, stop);
                Lane lane(run, slot, index);
                lane.serve(queue);
                slot.session().close_session();
            });
        }
        if (folders && !stop.stop_requested()) {
            first.make_folders(*folders);
        }
        queue.open();
        first.serve(queue);
    }  // every lane has ended
    // A phase after the files goes here, on the first lane, before the end
    // is decided (a burst that publishes what was sent, a clean-up).
    return end_run(run, first.session(), events);
}

}  // namespace

std::expected<void, Failure> run_transfer_loop(TransferSession& session, const UploadConfig& config,
                                               EventSink& events, DiagnosticSink& diagnostics,
                                               orvane::StopToken stop) {
    SessionSlot slot(session);
    return run_upload(slot, {}, {}, config, events, diagnostics, stop);
}

std::expected<void, Failure> run_transfer_loop(std::unique_ptr<TransferSession> first,
                                               SessionOpener reopen, const UploadConfig& config,
                                               EventSink& events, DiagnosticSink& diagnostics,
                                               const ReconnectPolicy& policy,
                                               orvane::StopToken stop) {
    SessionSlot slot(std::move(first), reopen, policy, stop);
    return run_upload(slot, reopen, policy, config, events, diagnostics, stop);
}

}  // namespace orvane::transfer
