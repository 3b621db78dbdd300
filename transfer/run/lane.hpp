#pragma once

// The lanes of a run. A lane is one connection of the run: it takes the
// run's files from the queue one by one, sends each through its session,
// checks its size and reports it, until none is left or the run is stopped.
// A run over one connection is one lane.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/diagnostic_sink.hpp"
#include "common/file_walk.hpp"
#include "common/stop.hpp"
#include "transfer/run/reconnect.hpp"
#include "transfer/run/run_report.hpp"
#include "transfer/run/upload_scheduler.hpp"
#include "transfer/session/upload_config.hpp"
#include "transfer/update/update_plan.hpp"

namespace orvane::transfer {

// How a run goes about its files; the request chooses it (shape_of).
enum class RunShape {
    // One connection: the files in walk order, each decided on as its turn
    // comes (its name; in an update run, whether the server holds it
    // already) and each asking for its whole folder chain before it is
    // stored. The single sequence of commands, file after file.
    one_by_one,
    // Several connections: every file decided on before the first is sent,
    // every folder made once, on the first lane, then the files shared out
    // over the lanes, largest first.
    shared_out,
};

RunShape shape_of(const UploadConfig& config);

// One file of a run: the walk's entry, its display name, its remote path.
struct RunFile {
    const WalkedFile* file;
    std::string name;
    std::string remote;
};

// What the lanes of one run share.
struct Run {
    const UploadConfig& config;
    RunShape shape;
    std::vector<RunFile> files;  // in walk order
    RunReport& report;
    DiagnosticSink& diagnostics;  // takes whole lines from any lane
    UpdatePlan* plan;             // in an update run
    const orvane::StopToken& stop;
};

class Lane {
  public:
    // Lane `index` of `run` (0: the run's first connection) on `slot`.
    Lane(const Run& run, SessionSlot& slot, std::size_t index);
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

    TransferSession& session() { return slot_.session(); }

    // Reports `file` without sending it when its name would lead outside the
    // destination, or when the server holds it already (an update run; its
    // folder is listed on this lane, a connection lost after the previous
    // file opened again first). True when it was reported.
    bool decided_without_sending(const RunFile& file);

    // Makes `folders` on this lane; a connection lost meanwhile is opened
    // again and asked once more, so that no file goes towards a folder never
    // made.
    void make_folders(const std::vector<std::string>& folders);

    // Takes files from `queue` until none is left or the run is stopped. A
    // file whose connection is lost goes back to the others once when
    // another lane serves; otherwise the connection is opened again as the
    // slot says and the file is sent once more. A file the stop cut short is
    // removed from the server and not reported.
    void serve(FileQueue& queue);

  private:
    FileOutcome send(const RunFile& file);
    // A connection lost after the previous file: opened again now.
    void reconnect_if_lost();

    const Run& run_;
    SessionSlot& slot_;
    const std::size_t index_;
    const std::function<void(std::uint64_t)> counted_;
};

}  // namespace orvane::transfer
