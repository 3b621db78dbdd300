/*
 * Compares the files of a local folder with what a server holds, to tell which of them can be
 * skipped. The constructor indexes the package's names and folders; unchanged() then stats a file,
 * reads the cached listing of its remote folder and consults the manifest or the modification
 * times. The facts it took wait in pending_ until verified() turns them into a manifest record, so
 * for each name unchanged() must come first. finish() closes the manifest, while not_in_package()
 * reads the cached listings and so reports on folders that unchanged() has reached.
 */
#include "transfer/update/update_plan.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>

#include "transfer/local/local_file.hpp"

namespace orvane::transfer {

namespace {

// "a/b/c.txt" gives "a/b"; a name without a slash gives "", which stands for the top folder.
std::string parent_of(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

std::string last_component(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The top folder adds no leading slash, so the result can be compared with the display names of
// the package.
std::string joined(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

bool contains(const std::vector<std::string>& sorted, const std::string& value) {
    return std::binary_search(sorted.begin(), sorted.end(), value);
}

// stat() follows symbolic links, so a link to a regular file yields the facts of its target. A
// missing path, a folder or a device yields nothing.
std::optional<LocalFacts> local_facts(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    // Seconds and nanoseconds are merged into one count: 5 s and 20 ns become 5000000020.
    return LocalFacts{
        static_cast<std::uint64_t>(info.st_size),
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// A listing that says which entries are files and how large they are; an
// NLST answer does not (and may hide dot files), so each file is asked for.
bool tells_sizes(const std::vector<RemoteEntry>& entries) {
    // all_of is true for an empty range, so emptiness is tested apart: an empty answer does not
    // prove that a file is missing, and remote_copy() then asks for each one.
    return !entries.empty() && std::all_of(entries.begin(), entries.end(), [](const auto& entry) {
        return entry.type != RemoteEntry::Type::unknown &&
               (entry.type != RemoteEntry::Type::file || entry.size.has_value());
    });
}

}  // namespace

// Reads the file in 256 KiB chunks until a read returns 0 bytes, and takes the digest only then. A
// failed open or read gives nothing, never the digest of a part.
std::optional<std::string> local_file_sha256(const std::string& root,
                                             const std::vector<std::string>& relative) {
    auto file = LocalFile::open(root, relative);
    if (!file) {
        return std::nullopt;
    }
    file->hash_contents();
    std::vector<std::byte> chunk(256 * 1024);
    for (;;) {
        auto got = file->read(chunk);
        if (!got) {
            return std::nullopt;
        }
        if (*got == 0) {
            return file->contents_digest();
        }
    }
}

UpdatePlan::UpdatePlan(const Destination& destination, const std::string& local_root,
                       const FolderWalk& walk, DiagnosticSink& diagnostics)
    : local_root_(local_root), diagnostics_(diagnostics) {
    if (auto folder = manifest_folder()) {
        auto opened = UploadManifest::open(*folder, destination_key(destination));
        if (opened) {
            manifest_ = std::move(*opened);
        } else {
            diagnostics_.line(fmt::format(
                "Upload manifest unavailable ({}): files are compared with the server only",
                opened.error()));
        }
    }
    std::set<std::string> folders;
    for (const WalkedFile& file : walk.files) {
        std::string name = display_name(file.relative);
        // Climbs from the file to the top: "a/b/c.txt" adds "a/b", then "a". Without the outer
        // folders, not_in_package() would report "a" as foreign to the package.
        for (std::string folder = parent_of(name); !folder.empty(); folder = parent_of(folder)) {
            folders.insert(folder);
        }
        local_names_.push_back(std::move(name));
    }
    // contains() does a binary search, so both vectors must be sorted; the folders already come in
    // order out of the set.
    std::sort(local_names_.begin(), local_names_.end());
    local_folders_.assign(folders.begin(), folders.end());
}

const UpdatePlan::Listing& UpdatePlan::listing_for(TransferSession& session,
                                                   const std::string& relative_folder,
                                                   const std::string& remote_folder) {
    auto found = listings_.find(relative_folder);
    if (found != listings_.end()) {
        return found->second;
    }
    Listing listing;
    if (auto entries = session.list_remote_folder(remote_folder)) {
        listing = std::move(*entries);
    } else {
        diagnostics_.line(
            fmt::format("Listing of {} failed: {}", remote_folder, entries.error().text));
    }
    // A failed listing is stored too, so the folder is not asked for again and its files count as
    // not unchanged. The returned reference survives later insertions because map nodes do not
    // move.
    return listings_.emplace(relative_folder, std::move(listing)).first->second;
}

// Nothing means "no usable remote copy", whether the file is absent, is not a regular file, or
// could not be queried; the caller then has the file sent.
std::optional<RemoteEntry> UpdatePlan::remote_copy(TransferSession& session, const Listing& listing,
                                                   const std::string& file_name,
                                                   const std::string& remote) {
    if (!listing) {
        return std::nullopt;
    }
    if (tells_sizes(*listing)) {
        auto entry = std::find_if(listing->begin(), listing->end(),
                                  [&](const RemoteEntry& e) { return e.name == file_name; });
        if (entry == listing->end() || entry->type != RemoteEntry::Type::file) {
            return std::nullopt;
        }
        return *entry;
    }
    auto facts = session.remote_file_facts(remote);
    if (!facts) {
        return std::nullopt;
    }
    return *facts;
}

// Needs a non-null manifest_, which unchanged() checks before the call. Equal size and time settle
// the matter without reading the file. Otherwise the contents are hashed, and on a match the
// record takes the new size and time, so the next comparison can skip the hashing.
bool UpdatePlan::same_as_recorded(const WalkedFile& file, const std::string& name,
                                  const LocalFacts& local) {
    const ManifestRecord* recorded = manifest_->find(name);
    if (recorded == nullptr) {
        return false;
    }
    if (recorded->size == local.size && recorded->mtime_ns == local.mtime_ns) {
        return true;
    }
    // Touched (or rewritten with the same bytes): only its digest can tell.
    auto digest = local_file_sha256(local_root_, file.relative);
    if (!digest || *digest != recorded->sha256) {
        return false;
    }
    (void)manifest_->record(name, ManifestRecord{local.size, local.mtime_ns, *digest});
    return true;
}

bool UpdatePlan::unchanged(TransferSession& session, const WalkedFile& file,
                           const std::string& name, const std::string& remote) {
    // Facts left from an earlier decision on this name must not reach verified() if the stat below
    // fails.
    pending_.erase(name);
    auto local = local_facts(file.path);
    if (!local) {
        return false;  // the per-file step tells what is wrong with it
    }
    pending_.insert_or_assign(name, *local);
    const std::string relative_folder = parent_of(name);
    // Keeps at least one character, so that the root survives: "/c.txt" gives "/", and "/a/c.txt"
    // gives "/a".
    const std::string remote_folder = remote.substr(0, std::max<std::size_t>(remote.rfind('/'), 1));
    const Listing& listing = listing_for(session, relative_folder, remote_folder);
    auto copy = remote_copy(session, listing, last_component(name), remote);
    if (!copy || copy->size != local->size) {
        return false;
    }
    if (manifest_ && manifest_->found()) {
        return same_as_recorded(file, name, *local);
    }
    // No manifest for this destination: lftp's rule.
    const std::int64_t local_seconds = local->mtime_ns / 1'000'000'000;
    // The local time is cut to whole seconds to match the remote one: a file changed at 100.7 s
    // counts as 100, so a remote time of 100 is not older. A copy without a time cannot be judged
    // and is sent.
    if (!copy->mtime || *copy->mtime < local_seconds) {
        return false;
    }
    if (manifest_) {
        // The skipped file is entered in the new manifest as well. A failed digest leaves it
        // unrecorded but does not change the decision.
        if (auto digest = local_file_sha256(local_root_, file.relative)) {
            (void)manifest_->record(name, ManifestRecord{local->size, local->mtime_ns, *digest});
        }
    }
    return true;
}

// Records the size and time seen when the file was decided on, not the present ones, so a later
// edit shows up as a difference in the next run. A name without pending facts is ignored.
void UpdatePlan::verified(const std::string& name, const std::string& sha256) {
    const auto pending = pending_.find(name);
    if (pending == pending_.end()) {
        return;
    }
    // Copied before the erase, which invalidates the iterator.
    const LocalFacts local = pending->second;
    pending_.erase(pending);
    if (!manifest_ || sha256.empty()) {
        return;
    }
    if (auto recorded = manifest_->record(name, ManifestRecord{local.size, local.mtime_ns, sha256});
        !recorded) {
        diagnostics_.line(fmt::format("Upload manifest not updated: {}", recorded.error()));
    }
}

void UpdatePlan::finish() {
    if (!manifest_) {
        return;
    }
    if (auto done = manifest_->finish(); !done) {
        diagnostics_.line(fmt::format("Upload manifest not saved: {}", done.error()));
    }
    // Dropped even when saving failed; from here on verified() records nothing and a second
    // finish() does nothing.
    manifest_.reset();
}

// Folders whose listing failed are left out, since nothing is known of their contents. An unknown
// folder is one entry; its contents are not listed here.
std::vector<std::string> UpdatePlan::not_in_package(std::size_t& count) const {
    std::vector<std::string> names;
    count = 0;
    for (const auto& [folder, listing] : listings_) {
        if (!listing) {
            continue;
        }
        for (const RemoteEntry& entry : *listing) {
            const std::string name = joined(folder, entry.name);
            if (contains(local_names_, name) || contains(local_folders_, name)) {
                continue;
            }
            ++count;
            // The cap applies in the order of the walk, before the sort: with 130 extra entries,
            // count is 130 and names holds the first 100 met, not the first 100 of the alphabet.
            if (names.size() < kMaxNotInPackageNames) {
                names.push_back(entry.type == RemoteEntry::Type::folder ? name + "/" : name);
            }
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace orvane::transfer
