#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/diagnostic_sink.hpp"
#include "common/file_walk.hpp"
#include "transfer/session/transfer_session.hpp"
#include "transfer/session/upload_config.hpp"
#include "transfer/update/manifest.hpp"

namespace orvane::transfer {

// At most this many names of files on the server but not in the package go
// into "upload-complete"; the count covers them all.
inline constexpr std::size_t kMaxNotInPackageNames = 100;

// The local facts an update decision is made on.
struct LocalFacts {
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
};

// Decides, file by file, what an update run ("update":"changed") may leave
// out, and keeps the destination's manifest as files are verified.
//
// A file is sent when the server's folder listing shows it missing or with
// another size; else, with a manifest, when it is not in it, or when its size
// or modification time changed and its SHA-256 differs from the recorded
// one; without a manifest (lftp's rule), unless the remote copy has the local
// size and is not older than the local file.
class UpdatePlan {
  public:
    // Opens the manifest of `destination`; when it cannot be opened the run
    // goes on without one (a line on `diagnostics`), deciding by lftp's rule
    // only. `walk` is the walk of `local_root`.
    UpdatePlan(const Destination& destination, const std::string& local_root,
               const FolderWalk& walk, DiagnosticSink& diagnostics);

    // True when `file` need not be sent. Lists the file's remote folder
    // through `session` the first time a file of that folder comes up.
    bool unchanged(TransferSession& session, const WalkedFile& file, const std::string& name,
                   const std::string& remote);

    // `name` was sent and its size verified: its SHA-256 goes into the manifest.
    void verified(const std::string& name, const std::string& sha256);

    // Folds the journal into the manifest at the end of a run.
    void finish();

    // What the listed remote folders hold that the package does not (display
    // names, folders with a trailing "/"), sorted; and how many in all.
    std::vector<std::string> not_in_package(std::size_t& count) const;

  private:
    using Listing = std::optional<std::vector<RemoteEntry>>;  // nothing: the listing failed
    const Listing& listing_for(TransferSession& session, const std::string& relative_folder,
                               const std::string& remote_folder);
    std::optional<RemoteEntry> remote_copy(TransferSession& session, const Listing& listing,
                                           const std::string& file_name, const std::string& remote);
    bool same_as_recorded(const WalkedFile& file, const std::string& name, const LocalFacts& local);

    std::string local_root_;
    DiagnosticSink& diagnostics_;
    std::unique_ptr<UploadManifest> manifest_;
    std::map<std::string, Listing> listings_;  // by relative folder ("" for the top)
    std::vector<std::string> local_names_;     // sorted display names of the package
    std::vector<std::string> local_folders_;   // sorted relative folders of the package
    // The facts of the files decided on and not yet verified, by display
    // name, for verified(): a run with several connections decides on many
    // before the first is sent.
    std::map<std::string, LocalFacts> pending_;
};

// The SHA-256 of a local file's bytes; nothing when it cannot be read.
std::optional<std::string> local_file_sha256(const std::string& root,
                                             const std::vector<std::string>& relative);

}  // namespace orvane::transfer
