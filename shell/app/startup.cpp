/*
 * Runs a job on a thread with a chosen stack size and records a failed start. The thread part
 * blocks its caller until the job ends, so it provides stack space rather than parallel work. The
 * failure part prints one line to standard error first and then writes the same line with a time
 * stamp to the log, so the message is out even if the file cannot be written.
 */
#include "shell/app/startup.hpp"

#include <pthread.h>

#include <cstdio>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "common/config_dir.hpp"
#include "common/os_error.hpp"

namespace orvane::app {

namespace {

struct ThreadJob {
    const char* name;
    std::function<void()> job;
};

extern "C" void* run_thread_job(void* argument) {
    auto* job = static_cast<ThreadJob*>(argument);
#ifdef __APPLE__
    pthread_setname_np(job->name);
#else
    pthread_setname_np(pthread_self(), job->name);
#endif
    job->job();
    return nullptr;
}

// Ties the attribute object's destroy call to scope, so the early error returns release it too.
class ThreadAttributes {
  public:
    ThreadAttributes() { pthread_attr_init(&attributes_); }
    ~ThreadAttributes() { pthread_attr_destroy(&attributes_); }
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;
    pthread_attr_t* get() { return &attributes_; }

  private:
    pthread_attr_t attributes_{};
};

}  // namespace

std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes,
                                                          const char* thread_name,
                                                          std::function<void()> job) {
    ThreadAttributes attributes;
    // The pthread calls return their error number instead of setting errno, so that value is what
    // gets turned into text.
    if (int error = pthread_attr_setstacksize(attributes.get(), stack_bytes); error != 0) {
        return std::unexpected(os_error_text(error));
    }
    ThreadJob thread_job{thread_name, std::move(job)};
    pthread_t thread{};
    if (int error = pthread_create(&thread, attributes.get(), run_thread_job, &thread_job);
        error != 0) {
        return std::unexpected(os_error_text(error));
    }
    // thread_job lives on this stack frame and the new thread uses it by pointer, so the join must
    // come before the return.
    pthread_join(thread, nullptr);
    return {};
}

std::string startup_error_line(std::string_view error) {
    return fmt::format("Orvane startup error: {}", error);
}

std::string crash_log_text(std::string_view error_line, const timespec& now) {
    return fmt::format("{}\nTimestamp: SystemTime {{ tv_sec: {}, tv_nsec: {} }}", error_line,
                       static_cast<long long>(now.tv_sec), static_cast<long>(now.tv_nsec));
}

void write_crash_log(const std::filesystem::path& app_folder, std::string_view error_line) {
    std::error_code ignored;
    // The error_code overload keeps a failure from throwing; if the file then cannot be opened,
    // the write below does nothing.
    std::filesystem::create_directories(app_folder, ignored);
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::ofstream out(app_folder / "crash.log", std::ios::binary | std::ios::trunc);
    out << crash_log_text(error_line, now);
}

void report_startup_failure(std::string_view error) {
    const std::string line = startup_error_line(error);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    if (auto folder = app_dir()) {
        write_crash_log(*folder, line);
    }
}

}  // namespace orvane::app
