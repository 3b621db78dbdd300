#pragma once

#include <string_view>

#include "common/failure.hpp"

namespace orvane::cli {

// How deploy and check end, one status per class of outcome, so that a
// pipeline can branch on it. Documented in --help and the manual page.
enum class ExitStatus : int {
    done = 0,             // every file arrived (check: logged in, folder looked at)
    failed = 1,           // any other failure; the message says which
    usage = 2,            // the command line, or what it names, is not usable
    not_connected = 3,    // no connection, or the login was refused
    trust_refused = 4,    // a host key or certificate that is not trusted
    partial = 5,          // the run ended, but some files did not arrive
    connection_lost = 6,  // the connection went and could not be opened again
    cancelled = 130,      // SIGINT or SIGTERM (128 + SIGINT, as shells report it)
};

// Where a failure happened: opening and checking the destination, or the
// upload itself. A time-out means a server that never answered before the
// upload, and a link that died during it.
enum class Phase { connect, upload };

// The status of a failure, from its kind (never from its text).
ExitStatus exit_status_of(const Failure& failure, Phase phase);

// The word the JSON result gives for a status: "done", "failed", ...
std::string_view status_name(ExitStatus status);

}  // namespace orvane::cli
