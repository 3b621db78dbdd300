#include "transfer/jobs/connection_test.hpp"

#include <atomic>
#include <thread>

#include "transfer/jobs/remote_check.hpp"

namespace orvane::transfer {

std::expected<bool, Failure> test_connection(const UploadConfig& config,
                                             const SessionOptions& options,
                                             const orvane::StopToken& stop,
                                             std::chrono::milliseconds limit) {
    // One stop for the sessions: the caller's, or the time limit running out.
    orvane::StopSource cut;
    std::atomic<bool> out_of_time = false;
    orvane::StopCallback forward(stop, [&cut] { cut.request_stop(); });
    orvane::StopSource done;
    std::thread clock([&] {
        if (!done.get_token().wait_for_stop(limit)) {
            out_of_time = true;
            cut.request_stop();
        }
    });
    auto exists = check_remote_dir(config, options, {}, {}, nullptr, cut.get_token());
    done.request_stop();
    clock.join();
    forward.release();
    if (exists) {
        return exists;
    }
    if (out_of_time) {
        return std::unexpected(Failure{Failure::Kind::timeout, kConnectionTestTimedOut});
    }
    if (stop.stop_requested()) {
        return std::unexpected(Failure{Failure::Kind::cancelled, kConnectionTestStopped});
    }
    return exists;
}

}  // namespace orvane::transfer
