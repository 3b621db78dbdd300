#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "tools/cli/run_tally.hpp"

namespace orvane::cli {

// "812 B", "4.0 KiB", "7.8 MiB", "1.2 GiB".
std::string byte_size(std::uint64_t bytes);

// "0:07", "12:30", "1:02:03".
std::string clock_time(std::chrono::seconds time);

// The progress of a run `elapsed` after it started: bytes, files, speed and
// the time left at that speed, e.g. "3.1 MiB of 7.8 MiB (40%), 812 of 2000
// files, 2.4 MiB/s, 0:02 left".
std::string progress_line(const RunTally& tally, std::chrono::milliseconds elapsed);

// The last line of a run that ended: how many files, how long, how fast, and
// what became of them, e.g. "2000 files in 3.2 s, 7.8 MiB at 2.4 MiB/s: 1998
// sent, 2 unchanged".
std::string summary_line(const RunTally& tally, std::chrono::milliseconds elapsed);

}  // namespace orvane::cli
