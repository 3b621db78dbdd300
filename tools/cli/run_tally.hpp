#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::cli {

// A file the run reported as failed, with the engine's reason.
struct FailedFile {
    std::string name;
    std::string message;
    std::string kind;  // "disk_full", ... or ""
};

// What a run's events have told so far: the numbers behind the progress line,
// the summary and the exit status. Fed the events in the order they come.
struct RunTally {
    // The failed files kept for the summary; the rest are only counted.
    static constexpr std::size_t kListedFailures = 20;

    std::uint32_t total = 0;     // files in the run, once an event has told it
    std::uint32_t reported = 0;  // files with an outcome
    std::uint32_t sent = 0;
    std::uint32_t unchanged = 0;
    std::uint32_t failed = 0;
    std::map<std::string, std::uint32_t> other;  // any other status, by its name
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    std::vector<FailedFile> failures;
    std::size_t unreadable = 0;  // entries of the folder that could not be read
    bool completed = false;      // "upload-complete" came
    bool cancelled = false;      // "upload-cancelled" came
    std::uint32_t cancelled_done = 0;

    // Takes in one event; events of other names and payloads of another shape
    // change nothing.
    void observe(std::string_view event, const nlohmann::json& payload);

    // Whether some files did not arrive though the run ended.
    bool incomplete() const { return failed > 0 || unreadable > 0; }
};

}  // namespace orvane::cli
