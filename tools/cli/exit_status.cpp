/*
 * Reduces a failure to one exit status and gives each status a fixed word. The choice rests on the
 * failure's kind, with two further inputs: the cause for TLS failures, and the phase for kinds
 * that can strike both before and during the upload. Both functions are plain lookups that keep no
 * state.
 */
#include "tools/cli/exit_status.hpp"

namespace orvane::cli {

ExitStatus exit_status_of(const Failure& failure, Phase phase) {
    using Kind = Failure::Kind;
    switch (failure.kind) {
        case Kind::cancelled:
            return ExitStatus::cancelled;
        case Kind::host_key:
            return ExitStatus::trust_refused;
        case Kind::tls:
            // A certificate the trust store does not accept, or any other
            // refused TLS set-up (a server without TLS, no common version).
            return failure.cause == ErrorKind::certificate ? ExitStatus::trust_refused
                                                           : ExitStatus::not_connected;
        case Kind::unreachable:
        case Kind::auth_refused:
            return ExitStatus::not_connected;
        // The phase decides here: a timeout while connecting ends with 3, the same timeout during
        // the upload with 6.
        case Kind::connection_lost:
        case Kind::timeout:
            return phase == Phase::connect ? ExitStatus::not_connected
                                           : ExitStatus::connection_lost;
        // While connecting, a bad reply means no session came about, so 3; during the upload the
        // connection itself is not in question, so the general 1.
        case Kind::invalid_reply:
            return phase == Phase::connect ? ExitStatus::not_connected : ExitStatus::failed;
        case Kind::invalid_request:
            return ExitStatus::usage;
        case Kind::refused:
        case Kind::local_read:
        case Kind::local_write:
        case Kind::local_replaced:
        case Kind::internal:
        case Kind::no_store:
        case Kind::locked:
        case Kind::not_found:
            return ExitStatus::failed;
    }
    // Reached only by a kind that no case above names.
    return ExitStatus::failed;
}

std::string_view status_name(ExitStatus status) {
    switch (status) {
        case ExitStatus::done:
            return "done";
        case ExitStatus::failed:
            return "failed";
        case ExitStatus::usage:
            return "usage";
        case ExitStatus::not_connected:
            return "not_connected";
        case ExitStatus::trust_refused:
            return "trust_refused";
        case ExitStatus::partial:
            return "partial";
        case ExitStatus::connection_lost:
            return "connection_lost";
        case ExitStatus::cancelled:
            return "cancelled";
    }
    return "failed";
}

}  // namespace orvane::cli
