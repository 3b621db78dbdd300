#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "transfer/local_file.hpp"

namespace orvane::transfer {

// Why store_file gave up on a file.
struct StoreFailure {
    enum class Cause {
        remote,      // the server or the connection refused it: the file is reported as "error"
        local_read,  // the local file could not be read: the whole run ends
    };
    Cause cause;
    std::string text;
};

// What the server said about a stored file's size.
struct RemoteSize {
    enum class Kind { size, none, query_failed };
    Kind kind;
    std::uint64_t bytes = 0;
};

// How a protocol's session shows up in the loop's diagnostics and ordering.
struct SessionTraits {
    bool logs_store_errors;         // "Upload error for {}: {}" on standard error
    bool remote_size_as_option;     // size-mismatch line prints Some(n) / None
    bool closes_before_completion;  // close_session before "upload-complete" is emitted
};

// The four operations the folder transfer loop needs from an open session.
// Destroying a session without close_session drops it without a goodbye
// (used when a run aborts).
class TransferSession {
  public:
    virtual ~TransferSession() = default;

    virtual SessionTraits traits() const = 0;

    // Makes sure every folder of `chain` (absolute paths, top down) exists.
    // Failures are swallowed.
    virtual void ensure_remote_dirs(const std::vector<std::string>& chain) = 0;

    // Streams `file` to `remote_path`.
    virtual std::expected<void, StoreFailure> store_file(const std::string& remote_path,
                                                         LocalFile& file) = 0;

    virtual RemoteSize remote_file_size(const std::string& remote_path) = 0;

    // Ends the session politely; failures are swallowed.
    virtual void close_session() = 0;

    // Why the connection to the server is gone (closed, reset, timed out),
    // once it is: every later operation on this session fails. Nothing while
    // the session is usable, whatever single requests the server refused.
    virtual std::optional<std::string> lost_connection() const = 0;
};

}  // namespace orvane::transfer
