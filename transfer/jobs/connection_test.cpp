/*
 * Runs the remote folder check on the calling thread while a second thread watches the time limit,
 * then sorts the outcome into success, timed out, stopped or the check's own failure. Both
 * protocols' options point at the result's report, which is emptied again for every outcome but
 * the last.
 */
#include "transfer/jobs/connection_test.hpp"

#include <atomic>
#include <thread>

#include "transfer/jobs/remote_check.hpp"
#include "transfer/jobs/upload_job.hpp"

namespace orvane::transfer {

ConnectionTestResult test_connection(const UploadConfig& config, FtpOptions ftp_options,
                                     SftpOptions sftp_options, const orvane::StopToken& stop,
                                     std::chrono::milliseconds limit) {
    ConnectionTestResult result;
    ftp_options.report = &result.report;
    sftp_options.report = &result.report;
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
    ftp_options.stop = cut.get_token();
    sftp_options.stop = cut.get_token();
    auto exists =
        check_remote_dir(config, SessionOptions{std::move(ftp_options), std::move(sftp_options)});
    // Wakes the clock thread, so that the join does not sit out the rest of the limit: an answer
    // after 2 of 15 seconds is returned without the other 13.
    done.request_stop();
    clock.join();
    forward.release();
    // The order decides when several things happened: an answer counts even if the limit passed
    // meanwhile, and the limit goes before the caller's stop.
    if (exists) {
        result.ok = true;
        result.path_exists = *exists;
        result.report = {};
    } else if (out_of_time) {
        result.error = kConnectionTestTimedOut;
        result.error_kind = ErrorKind::timed_out;
        result.report = {};
    } else if (stop.stop_requested()) {
        result.error = kConnectionTestStopped;
        result.error_kind = ErrorKind::cancelled;
        result.report = {};
    } else {
        result.error = std::move(exists.error().text);
        result.error_kind = exists.error().error_kind();
    }
    return result;
}

}  // namespace orvane::transfer
