#pragma once

#include <expected>
#include <memory>

#include "common/diagnostic_sink.hpp"
#include "common/event_sink.hpp"
#include "common/failure.hpp"
#include "common/stop.hpp"
#include "transfer/run/reconnect.hpp"
#include "transfer/session/transfer_session.hpp"
#include "transfer/session/upload_config.hpp"

namespace orvane::transfer {

// The folder transfer loop shared by every protocol: each file below
// `config.local_path` is stored through `session`, its size checked, its
// progress emitted; "upload-complete" at the end. Diagnostic lines go to
// `diagnostics`. A local file that cannot be read is that file's error; the
// run goes on and "upload-complete" names it among what could not be read.
// A stop request ends the run: the file in flight is cut short and removed
// from the server, no further file starts, "upload-cancelled" is emitted
// instead of "upload-complete", and the failure is of kind cancelled
// ("Upload annullato."). While a large file is sent, "upload-bytes" tells
// the run's bytes at most ten times a second (ByteProgress).
//
// The session is the run's one lane (lane.hpp). With `config.connections`
// at one, the files go one by one in walk order, each asking for its folder
// chain; with more, the run has the shape of a run over several connections
// (every folder first, largest file first), on this one lane.
std::expected<void, Failure> run_transfer_loop(TransferSession& session, const UploadConfig& config,
                                               EventSink& events, DiagnosticSink& diagnostics,
                                               orvane::StopToken stop = {});

// The same loop starting on `first`; when the connection is lost, `reopen`
// opens a new session as `policy` says (the outcome a line on `diagnostics`),
// the file in flight is sent once more and the run goes on.
//
// With `config.connections` above one, `reopen` also opens the further lanes
// (from other threads, so it must be safe to call at once from several), and
// the files are shared out over them. Events and diagnostic lines still go
// out one at a time and in order; "current" counts the files in the order
// they end.
std::expected<void, Failure> run_transfer_loop(std::unique_ptr<TransferSession> first,
                                               SessionOpener reopen, const UploadConfig& config,
                                               EventSink& events, DiagnosticSink& diagnostics,
                                               const ReconnectPolicy& policy,
                                               orvane::StopToken stop = {});

}  // namespace orvane::transfer
