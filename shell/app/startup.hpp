#pragma once

#include <time.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace orvane::app {

inline constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;
inline constexpr int kExitStartupFailed = 1;
inline constexpr int kExitConfigFailed = 101;

// Runs `job` on a new thread with a stack of `stack_bytes` and waits for it.
// Fails with the operating system's reason when the thread cannot be created.
std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes,
                                                          const char* thread_name,
                                                          std::function<void()> job);

// "Orvane startup error: {error}"
std::string startup_error_line(std::string_view error);

// The two lines of crash.log: the error line, then
// "Timestamp: SystemTime { tv_sec: S, tv_nsec: N }" without a line end.
std::string crash_log_text(std::string_view error_line, const timespec& now);

// Writes crash.log into `app_folder`, creating the folder (and its parents)
// first; replaces an older log. Failures are ignored: the caller exits anyway.
void write_crash_log(const std::filesystem::path& app_folder, std::string_view error_line);

// The whole failure path after a failed build: the line on standard error,
// crash.log in the application folder when there is a configuration folder.
void report_startup_failure(std::string_view error);

}  // namespace orvane::app
