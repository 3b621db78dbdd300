/*
 * Formats a run's tally as the text a person reads: a line while it is under way and a summary at
 * its end. Both lines build on the same helpers for sizes, speeds and file counts. Nothing is
 * stored between calls, so the speed is the average since the start and not the current rate.
 */
#include "tools/cli/progress_text.hpp"

#include <fmt/format.h>

#include <array>

namespace orvane::cli {

namespace {

double seconds_of(std::chrono::milliseconds time) {
    return static_cast<double>(time.count()) / 1000.0;
}

// Empty when no time has passed, which avoids a division by zero. 1536 bytes in 500 ms are 3072 a
// second, shown as "3.0 KiB/s".
std::string speed(std::uint64_t bytes, std::chrono::milliseconds elapsed) {
    if (elapsed.count() <= 0) {
        return "";
    }
    const double per_second = static_cast<double>(bytes) / seconds_of(elapsed);
    return byte_size(static_cast<std::uint64_t>(per_second)) + "/s";
}

std::string file_count(std::uint32_t count) {
    return fmt::format("{} file{}", count, count == 1 ? "" : "s");
}

// "1998 sent, 2 unchanged, 3 failed" and any other status by its name.
std::string outcomes(const RunTally& tally) {
    std::string text;
    const auto add = [&](std::uint32_t count, std::string_view what) {
        // Outcomes that did not occur are left out, and the comma is added only after the first
        // one written.
        if (count > 0) {
            text += fmt::format("{}{} {}", text.empty() ? "" : ", ", count, what);
        }
    };
    add(tally.sent, "sent");
    add(tally.unchanged, "unchanged");
    add(tally.failed, "failed");
    for (const auto& [status, count] : tally.other) {
        add(count, status);
    }
    return text;
}

}  // namespace

std::string byte_size(std::uint64_t bytes) {
    constexpr std::array<const char*, 4> units{"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) {
        return fmt::format("{} B", bytes);
    }
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // The bound keeps the index inside the table, so sizes beyond TiB stay in TiB with a larger
    // number. 1572864 bytes become 1536.0 KiB, then 1.5 MiB.
    while (value >= 1024.0 && unit + 1 < units.size()) {
        value /= 1024.0;
        ++unit;
    }
    return fmt::format("{:.1f} {}", value, units[unit]);
}

std::string clock_time(std::chrono::seconds time) {
    // Negative times show as "0:00".
    const auto total = time.count() < 0 ? 0 : time.count();
    const auto hours = total / 3600;
    const auto minutes = total / 60 % 60;
    const auto seconds = total % 60;
    if (hours > 0) {
        return fmt::format("{}:{:02}:{:02}", hours, minutes, seconds);
    }
    return fmt::format("{}:{:02}", minutes, seconds);
}

std::string progress_line(const RunTally& tally, std::chrono::milliseconds elapsed) {
    if (tally.bytes_total == 0 && tally.total == 0) {
        return "sending...";
    }
    std::string line = byte_size(tally.bytes_done) + " of " + byte_size(tally.bytes_total);
    if (tally.bytes_total > 0) {
        // Integer division rounds down: 3 of 8 bytes give 37%, and 100% appears only once all
        // bytes are counted.
        line += fmt::format(" ({}%)", tally.bytes_done * 100 / tally.bytes_total);
    }
    // Several connections may send bytes before any file is done: the
    // number of files is told with the first outcome.
    line += tally.total == 0 ? fmt::format(", {} done", file_count(tally.reported))
                             : fmt::format(", {} of {}", tally.reported, file_count(tally.total));
    if (tally.failed > 0) {
        line += fmt::format(" ({} failed)", tally.failed);
    }
    if (tally.bytes_done > 0 && elapsed.count() > 0) {
        line += ", " + speed(tally.bytes_done, elapsed);
        const double rate = static_cast<double>(tally.bytes_done) / seconds_of(elapsed);
        // The difference is unsigned, so min keeps it at 0 instead of wrapping when more bytes are
        // done than were announced.
        const auto left =
            static_cast<double>(tally.bytes_total - std::min(tally.bytes_done, tally.bytes_total));
        // Adding 0.5 rounds to the nearest second. With 4 MiB of 10 MiB done after 2 s, the rate
        // is 2 MiB/s and the remaining 6 MiB give "0:03 left".
        line += ", " + clock_time(std::chrono::seconds(static_cast<long long>(left / rate + 0.5))) +
                " left";
    }
    return line;
}

std::string summary_line(const RunTally& tally, std::chrono::milliseconds elapsed) {
    std::string line = fmt::format("{} in {:.1f} s", file_count(tally.total), seconds_of(elapsed));
    if (tally.bytes_total > 0) {
        line += ", " + byte_size(tally.bytes_done);
        // The same condition as in speed(), so " at " is not left without a figure after it.
        if (elapsed.count() > 0) {
            line += " at " + speed(tally.bytes_done, elapsed);
        }
    }
    const std::string what = outcomes(tally);
    if (!what.empty()) {
        line += ": " + what;
    }
    return line;
}

}  // namespace orvane::cli
