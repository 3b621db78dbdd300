/*
 * Gathers what the lanes report about their files and turns it into events, diagnostic lines and
 * the run's closing payloads. Every method here that touches the shared state takes the one mutex
 * first, so a file's count, bytes and event change together. The mutex is not recursive: a sink
 * that called back into the report from within an event or line would deadlock.
 */
#include "transfer/run/run_report.hpp"

#include <fmt/format.h>

namespace orvane::transfer {

// `reason` must not be empty, since failed() looks only at whether `failure` has text.
FileOutcome refused_outcome(const std::string& name, const std::string& reason) {
    return FileOutcome{.failure = reason,
                       .line = fmt::format("Upload error for {}: {}", name, reason)};
}

RunReport::RunReport(EventSink& events, DiagnosticSink& diagnostics, std::uint32_t total,
                     std::uint64_t bytes_total, std::vector<UnreadableEntry> unreadable,
                     std::size_t lanes, UpdatePlan* plan)
    : events_(events),
      diagnostics_(diagnostics),
      total_(total),
      unreadable_(std::move(unreadable)),
      bytes_(events, bytes_total, lanes),
      plan_(plan) {}

void RunReport::start_file(std::uint64_t size, std::size_t lane, std::uint64_t counted) {
    std::lock_guard lock(mutex_);
    bytes_.start_file(size, lane, counted);
}

void RunReport::counted(std::uint64_t bytes, std::size_t lane) {
    std::lock_guard lock(mutex_);
    bytes_.counted(bytes, lane);
}

void RunReport::restart_file(std::size_t lane) {
    std::lock_guard lock(mutex_);
    bytes_.restart_file(lane);
}

std::uint64_t RunReport::hand_back(std::size_t lane) {
    std::lock_guard lock(mutex_);
    return bytes_.hand_back(lane);
}

void RunReport::file_done(std::size_t lane, const std::string& name, const FileOutcome& outcome) {
    std::lock_guard lock(mutex_);
    // A file that cannot be read is that file's failure; the run goes on.
    if (outcome.unreadable) {
        unreadable_.push_back({name, WalkProblem::Kind::unreadable_file, outcome.failure});
    }
    if (outcome.line) {
        diagnostics_.line(*outcome.line);
    }
    // Without a hash there is nothing to record, so the plan is told only of files that went well
    // and carry one.
    if (plan_ != nullptr && !outcome.failed() && !outcome.sha256.empty()) {
        plan_->verified(name, outcome.sha256);
    }
    ++current_;
    // Comes before counts() so the event shows the file whole: with 40 of 100 bytes counted, it
    // adds 100 to `done`, not 40.
    bytes_.finish_file(lane);
    events_.emit(
        "upload-progress",
        upload_progress_json(current_, total_, name, outcome.failed() ? "error" : outcome.status,
                             outcome.failure, outcome.kind, bytes_.counts()));
}

std::uint32_t RunReport::current() {
    std::lock_guard lock(mutex_);
    return current_;
}

std::string RunReport::completion(const std::string& remote_path) {
    std::lock_guard lock(mutex_);
    NotInPackage not_in_package;
    // finish() must precede the question of what the package lacks; the count is filled in
    // separately because the names are capped.
    if (plan_ != nullptr) {
        plan_->finish();
        not_in_package.names = plan_->not_in_package(not_in_package.count);
    }
    return upload_complete_json(total_, remote_path, unreadable_, not_in_package);
}

std::string RunReport::cancellation(const std::string& remote_path) {
    std::lock_guard lock(mutex_);
    return upload_cancelled_json(current_, total_, remote_path);
}

}  // namespace orvane::transfer
