#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/failure.hpp"
#include "tools/cli/exit_status.hpp"
#include "tools/cli/run_tally.hpp"

namespace orvane::cli {

// How a deploy or a check ended, for the last lines of its output.
struct Outcome {
    ExitStatus status = ExitStatus::done;
    // A check sends no files: its result has no counts.
    bool sent_files = true;
    std::optional<Failure> failure;  // when it failed
    // A hint after the failure's text: the fingerprint to trust, say.
    std::string advice;
    // For --json: members to add to the result object, each a key and its
    // value as JSON text (the "host_key" of a refused trust, say).
    std::vector<std::pair<std::string, std::string>> json_members;
    std::chrono::milliseconds elapsed{0};
};

// The outcome of a run the user stopped.
inline Outcome cancelled_outcome() {
    Outcome outcome;
    outcome.status = ExitStatus::cancelled;
    return outcome;
}

// What the user sees of a deploy. Events come from the dispatcher's worker
// threads and the rest from the main thread, never at the same time as each
// other (the caller serialises them).
class DeployReport {
  public:
    virtual ~DeployReport() = default;
    // A step before the upload: the destination, a trust decision.
    virtual void note(std::string_view line) = 0;
    // One event of the upload, after `tally` took it in; `elapsed` since the
    // upload started.
    virtual void event(std::string_view name, const std::string& payload, const RunTally& tally,
                       std::chrono::milliseconds elapsed) = 0;
    // A line the engine wrote on standard error while the report held it.
    virtual void diagnostic(std::string_view line) = 0;
    virtual void finished(const RunTally& tally, const Outcome& outcome) = 0;
};

enum class OutputForm { terminal, plain, json };

// The form for this process: JSON lines when asked, the live line when
// standard output is a terminal (one that can move the cursor), else plain
// lines for a log.
OutputForm output_form(bool json);

// The report of `form`, writing to `out` (progress, summary) and `err`
// (failures).
std::unique_ptr<DeployReport> make_report(OutputForm form, std::FILE* out, std::FILE* err);

// The "result" line of --json: {"result":{"status":...,"exit_status":...}}
// with the counts, and the failure's text and kind when there is one.
std::string json_result(const RunTally& tally, const Outcome& outcome);

}  // namespace orvane::cli
