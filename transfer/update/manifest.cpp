/*
 * Remembers, per destination, which files were stored and with what size, time and hash, so that a
 * later run can look them up. The records live in a map in memory and in two files: a manifest
 * checked by count and hash, and a journal that gains a line per record. open() merges both files
 * and starts the sync thread, record() updates the map and the journal, and finish() writes the
 * map as the new manifest and deletes the journal. If finish() is not reached, the next open()
 * picks up the journal.
 */
#include "transfer/update/manifest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/config_dir.hpp"
#include "common/fd_io.hpp"
#include "common/os_error.hpp"
#include "common/text_file.hpp"
#include "transfer/local/sha256.hpp"

namespace orvane::transfer {

namespace {

// Written into each manifest header and compared on reading: after a change of this number,
// manifests with the old one count as absent.
constexpr int kManifestVersion = 1;

std::string sha256_of(std::string_view text) {
    Sha256 digest;
    digest.update(std::as_bytes(std::span(text.data(), text.size())));
    return digest.hex_digest();
}

// A whole regular file of at most kMaxManifestBytes; nothing when it is
// missing, too large, or not a regular file (a link put there is not followed).
std::optional<std::string> read_bounded(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, before fstat can turn it
    // down.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        return std::nullopt;
    }
    struct stat info {};
    // The check is made on the open descriptor, so it holds for the very file that is read next,
    // even if the path changes meanwhile.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) > kMaxManifestBytes) {
        return std::nullopt;
    }
    // Asking for one byte past the limit tells a file that grew after fstat from one that is
    // exactly at the limit.
    auto content = read_all(fd.get(), kMaxManifestBytes + 1);
    if (!content || content->size() > kMaxManifestBytes) {
        return std::nullopt;
    }
    return std::move(*content);
}

std::optional<std::pair<std::string, ManifestRecord>> parse_record_line(std::string_view line) {
    if (line.size() > kMaxManifestLine) {
        return std::nullopt;
    }
    const auto value = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    // Exactly four members, together with the four lookups below, means that a line with an extra
    // key is refused too.
    if (!value.is_object() || value.size() != 4) {
        return std::nullopt;
    }
    const auto name = value.find("p");
    const auto size = value.find("s");
    const auto mtime = value.find("m");
    const auto hash = value.find("h");
    // The size must be unsigned, while the time may be any integer, since times before 1970 are
    // negative.
    if (name == value.end() || !name->is_string() || size == value.end() ||
        !size->is_number_unsigned() || mtime == value.end() || !mtime->is_number_integer() ||
        hash == value.end() || !hash->is_string()) {
        return std::nullopt;
    }
    ManifestRecord record{size->get<std::uint64_t>(), mtime->get<std::int64_t>(),
                          hash->get<std::string>()};
    std::string path = name->get<std::string>();
    if (path.empty() || !is_sha256_hex(record.sha256)) {
        return std::nullopt;
    }
    return std::pair{std::move(path), std::move(record)};
}

// Calls `each` with every line ended by a line feed; what follows the last
// line feed (a line cut short) is left out.
template <typename Each>
void for_each_whole_line(std::string_view text, Each&& each) {
    // "a\nb" gives "a" and then one cut-short call; "a\n" gives just "a", because the position
    // then equals the length and the loop ends.
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            each(std::string_view{}, /*cut_short=*/true);
            return;
        }
        each(text.substr(at, end - at), false);
        at = end + 1;
    }
}

}  // namespace

std::string destination_key(const Destination& destination) {
    // A destination without a protocol gives an empty field, "0:;" in the identity.
    const std::string protocol(destination.protocol ? protocol_key(*destination.protocol) : "");
    // Length-prefixed fields, so no two destinations can run together into one text.
    std::string identity;
    for (const std::string& field : {protocol, destination.host, std::to_string(destination.port),
                                     destination.username, destination.remote_path}) {
        // A host "ab" becomes "2:ab;". Changing this form or the order of the fields changes every
        // key, and manifests under the old names are no longer found.
        identity += fmt::format("{}:{};", field.size(), field);
    }
    // FTP names sent in Latin-1 are other files on the server than the same
    // names in UTF-8. (The UTF-8 sets keep the key they always had.)
    if (destination.protocol != Protocol::sftp && destination.charset == NameCharset::latin1) {
        // An unset protocol differs from sftp in this comparison, so it gets the mark as well.
        identity += "charset:latin-1;";
    }
    return sha256_of(identity);
}

std::optional<std::filesystem::path> manifest_folder() {
    auto app = app_dir();
    if (!app) {
        return std::nullopt;
    }
    return *app / "uploads";
}

std::string journal_line(const std::string& name, const ManifestRecord& record) {
    nlohmann::ordered_json line;
    line["p"] = name;
    line["s"] = record.size;
    line["m"] = record.mtime_ns;
    line["h"] = record.sha256;
    // Indent -1 puts the record on one line, and a line feed inside a name is escaped, so a line
    // feed in the file always ends a record. The replace handler keeps dump() from throwing on
    // names that are not valid UTF-8.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string manifest_text(const ManifestRecords& records) {
    // The body comes first because the header carries its hash. The map is sorted by name, so
    // equal records give equal text.
    std::string body;
    for (const auto& [name, record] : records) {
        body += journal_line(name, record);
    }
    nlohmann::ordered_json header;
    header["orvane_manifest"] = kManifestVersion;
    header["records"] = records.size();
    header["sha256"] = sha256_of(body);
    return header.dump() + "\n" + body;
}

std::optional<ManifestRecords> parse_manifest(std::string_view text) {
    const std::size_t first_end = text.find('\n');
    if (first_end == std::string_view::npos || first_end > kMaxManifestLine) {
        return std::nullopt;
    }
    const auto header =
        nlohmann::json::parse(text.substr(0, first_end), nullptr, /*allow_exceptions=*/false);
    if (!header.is_object() || header.value("orvane_manifest", 0) != kManifestVersion) {
        return std::nullopt;
    }
    const auto count = header.find("records");
    const auto hash = header.find("sha256");
    // The hash covers everything after the first line feed, so a changed or shortened body is
    // refused before its lines are parsed.
    const std::string_view body = text.substr(first_end + 1);
    if (count == header.end() || !count->is_number_unsigned() || hash == header.end() ||
        !hash->is_string() || hash->get<std::string>() != sha256_of(body)) {
        return std::nullopt;
    }
    ManifestRecords records;
    bool damaged = false;
    for_each_whole_line(body, [&](std::string_view line, bool cut_short) {
        auto parsed = cut_short ? std::nullopt : parse_record_line(line);
        if (!parsed) {
            damaged = true;
            return;
        }
        records.insert_or_assign(std::move(parsed->first), std::move(parsed->second));
    });
    // The count also catches a name that appears twice: two such lines leave one map entry, and 1
    // differs from the stated 2.
    if (damaged || records.size() != count->get<std::uint64_t>()) {
        return std::nullopt;
    }
    return records;
}

// Unlike in parse_manifest, a bad line costs only itself. Lines for a, b and a again, followed by
// a cut tail, leave b and the second a in the map and return 1.
std::size_t fold_journal(std::string_view text, ManifestRecords& records) {
    std::size_t skipped = 0;
    for_each_whole_line(text, [&](std::string_view line, bool cut_short) {
        auto parsed = cut_short ? std::nullopt : parse_record_line(line);
        if (!parsed) {
            ++skipped;
            return;
        }
        records.insert_or_assign(std::move(parsed->first), std::move(parsed->second));
    });
    return skipped;
}

UploadManifest::UploadManifest(std::filesystem::path manifest, std::filesystem::path journal)
    : manifest_path_(std::move(manifest)), journal_path_(std::move(journal)) {}

// The thread must be joined before the members it uses go away, and destroying a joinable
// std::thread would end the program. Without finish() the journal stays on disk for the next
// open(); after finish() the descriptor is closed and the sync is skipped.
UploadManifest::~UploadManifest() {
    stop_syncing();
    if (journal_.valid()) {
        ::fsync(journal_.get());
    }
}

std::expected<std::unique_ptr<UploadManifest>, std::string> UploadManifest::open(
    const std::filesystem::path& folder, const std::string& key) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        return std::unexpected(error.message());
    }
    ::chmod(folder.c_str(), 0700);
    std::unique_ptr<UploadManifest> manifest(
        new UploadManifest(folder / (key + ".manifest"), folder / (key + ".journal")));

    auto kept = read_bounded(manifest->manifest_path_);
    if (kept) {
        if (auto records = parse_manifest(*kept)) {
            manifest->records_ = std::move(*records);
            manifest->found_ = true;
        }
    }
    // Journal lines go on top of the manifest's records because they are newer. A failed write
    // returns before the journal is opened with O_TRUNC, so its lines are still there for another
    // try.
    if (auto journal = read_bounded(manifest->journal_path_); journal && !journal->empty()) {
        fold_journal(*journal, manifest->records_);
        manifest->found_ = true;
        // The manifest takes the journal's records before the journal starts over.
        if (auto written =
                replace_file(manifest->manifest_path_, manifest_text(manifest->records_));
            !written) {
            return std::unexpected(written.error().text);
        }
    }
    manifest->journal_.reset(
        ::open(manifest->journal_path_.c_str(),
               O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!manifest->journal_.valid()) {
        return std::unexpected(last_os_error_text());
    }
    // Started last, when the journal is open, so failed opens have no thread to stop. The raw
    // pointer stays good because the object lives on the heap and its destructor joins the thread.
    manifest->syncer_ = std::thread([raw = manifest.get()] { raw->sync_loop(); });
    return manifest;
}

// The pointer leads into the map and stays valid for the manifest's life, but a later record() of
// the same name changes what it points to. The mutex does not cover records_, so callers on
// several threads need a lock of their own.
const ManifestRecord* UploadManifest::find(const std::string& name) const {
    auto found = records_.find(name);
    return found == records_.end() ? nullptr : &found->second;
}

std::expected<void, std::string> UploadManifest::record(const std::string& name,
                                                        const ManifestRecord& record) {
    records_.insert_or_assign(name, record);
    const std::string line = journal_line(name, record);
    // Held for the write and the flag only; if the sync thread is in fsync at that moment, the
    // call waits for it.
    std::lock_guard lock(mutex_);
    if (auto written = write_all(journal_.get(), line); !written) {
        return std::unexpected(os_error_text(written.error()));
    }
    dirty_ = true;
    return {};
}

void UploadManifest::sync_loop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // Wakes after the interval or as soon as stopping_ is set; lines written before a stop are
        // still synced in that last pass.
        wake_.wait_for(lock, kJournalSyncInterval, [this] { return stopping_; });
        if (dirty_) {
            ::fsync(journal_.get());
            dirty_ = false;
        }
    }
}

// Setting the flag under the mutex keeps the thread from missing it between its check and its
// sleep. A second call, as from the destructor after finish(), finds nothing to join.
void UploadManifest::stop_syncing() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (syncer_.joinable()) {
        syncer_.join();
    }
}

// The order matters: the journal is removed only once the manifest holds its records. A crash in
// between leaves both, and folding the same records again changes nothing.
std::expected<void, std::string> UploadManifest::finish() {
    stop_syncing();
    if (::fsync(journal_.get()) != 0) {
        return std::unexpected(last_os_error_text());
    }
    if (auto written = replace_file(manifest_path_, manifest_text(records_)); !written) {
        return std::unexpected(written.error().text);
    }
    journal_.reset();
    // A journal that is already gone is the wanted end state, so ENOENT is no error.
    if (::unlink(journal_path_.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(last_os_error_text());
    }
    return {};
}

}  // namespace orvane::transfer
