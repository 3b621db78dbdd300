#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "common/failure.hpp"
#include "common/stop.hpp"
#include "transfer/local/local_file.hpp"

namespace orvane::transfer {

using orvane::Failure;

// How a session's run looks to the user, beyond its own texts.
struct SessionTraits {
    bool logs_store_errors;         // "Upload error for {}: {}" on the diagnostics
    bool closes_before_completion;  // close_session before "upload-complete" is emitted
};

// A listing's bytes are capped: a server that sends more fails the listing.
inline constexpr std::size_t kMaxListingBytes = 32 * 1024 * 1024;

// One entry of a remote folder as a listing tells it.
struct RemoteEntry {
    enum class Type { file, folder, other, unknown };
    std::string name;  // the last component only
    Type type = Type::unknown;
    std::optional<std::uint64_t> size;
    std::optional<std::int64_t> mtime;  // seconds since the epoch, UTC
};

// What the folder transfer loop needs from an open session, whatever its
// protocol. Destroying a session without close_session drops it without a
// goodbye (used when a run aborts).
class TransferSession {
  public:
    virtual ~TransferSession() = default;

    virtual SessionTraits traits() const = 0;

    // Makes sure every folder of `chain` (absolute paths, top down) exists.
    // Failures are swallowed.
    virtual void ensure_remote_dirs(const std::vector<std::string>& chain) = 0;

    // Streams `file` to `remote_path`. A failure of kind local_read ends the
    // whole run; any other marks this file as "error" and the run goes on.
    // When the file's stop is requested (LocalFile::watch) the transfer is
    // abandoned at once, the connection kept usable where the server allows,
    // and the failure is of kind cancelled; the remote file may be left
    // partly written.
    virtual std::expected<void, Failure> store_file(const std::string& remote_path,
                                                    LocalFile& file) = 0;

    // Asks the server for the size of the file just stored at `remote_path`:
    // the diagnostic line ("Size mismatch for {name}: ...") when it is not
    // `local_size`, nothing when it is or the server could not tell.
    virtual std::optional<std::string> check_stored_size(const std::string& remote_path,
                                                         const std::string& name,
                                                         std::uint64_t local_size) = 0;

    // Removes the file at `remote_path` (a file left half sent by a
    // cancelled store). Its wait is kept short: it is cleanup on the way out.
    virtual std::expected<void, Failure> remove_file(const std::string& remote_path) = 0;
    // The entries of the remote folder `folder`, for an update run: names
    // always, and type, size and modification time where the server tells
    // them. A folder that does not exist gives an empty listing only when the
    // server says so; any other failure is the failure.
    virtual std::expected<std::vector<RemoteEntry>, Failure> list_remote_folder(
        const std::string& folder) {
        (void)folder;
        return std::unexpected(Failure{Failure::Kind::refused, "listing not supported"});
    }

    // Size and modification time of the remote file `path`, for a listing
    // that left them out. A missing file is a failure of kind refused.
    virtual std::expected<RemoteEntry, Failure> remote_file_facts(const std::string& path) {
        (void)path;
        return std::unexpected(Failure{Failure::Kind::refused, "file facts not supported"});
    }

    // Whether the folder `path` is there, as the server answers a look at it:
    // true or false when it says so, the failure when it gives no such
    // answer (a refusal of another kind, a broken connection, no reply).
    virtual std::expected<bool, Failure> probe_folder(const std::string& path) {
        (void)path;
        return std::unexpected(Failure{Failure::Kind::refused, "folder probe not supported"});
    }

    // Ends the session politely; failures are swallowed.
    virtual void close_session() = 0;

    // Ends the session as close_session does, and tells how its connection
    // had been lost, when it had, before the goodbye or as the goodbye found
    // it: an answer that came just before the server dropped the connection
    // was then no answer.
    virtual std::optional<Failure> close_telling_loss() {
        std::optional<Failure> loss = connection_loss();
        close_session();
        return loss;
    }

    // From now on a request of `stop` ends a store as the stop the session
    // was opened with would (a session opened for one job, kept for the next).
    virtual void follow_stop(orvane::StopToken stop) { (void)stop; }

    // For a session kept between requests: whether its connection is still
    // open and quiet (the server has neither closed it nor sent anything
    // unasked, such as a 421 for a session idle too long). False for a
    // session that cannot tell, which is then never kept.
    virtual bool idle_connection_intact() const { return false; }

    // Why the connection to the server is gone (closed, reset, timed out),
    // once it is: every later operation on this session fails. Nothing while
    // the session is usable, whatever single requests the server refused.
    // The failure is of kind connection_lost or timeout (FTPS: or tls, a
    // control channel that broke).
    virtual std::optional<Failure> connection_loss() const = 0;
};

}  // namespace orvane::transfer
