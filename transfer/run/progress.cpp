/*
 * Builds the JSON payloads of upload events and keeps the byte count they show, summed over the
 * lanes. Bytes gather in a lane's slot between start_file and finish_file or hand_back, which move
 * them into done_. counts adds done_ to the slots, so a byte must sit in only one of the two.
 */
#include "transfer/run/progress.hpp"

#include <algorithm>

#include "common/json_text.hpp"

namespace orvane::transfer {

// An empty message, an unknown kind and absent byte counts are left out of the payload.
std::string upload_progress_json(std::uint32_t current, std::uint32_t total,
                                 const std::string& filename, const std::string& status,
                                 const std::string& message, ErrorKind kind,
                                 std::optional<ByteCounts> bytes) {
    JsonWriter payload;
    payload.begin_object();
    payload.member("current", current);
    payload.member("total", total);
    payload.member("filename", filename);
    payload.member("status", status);
    if (!message.empty()) {
        payload.member("message", message);
    }
    if (kind != ErrorKind::unknown) {
        payload.member("kind", error_kind_name(kind));
    }
    if (bytes) {
        payload.member("bytes_done", bytes->done);
        payload.member("bytes_total", bytes->total);
    }
    return std::move(payload.end_object()).text();
}

std::string upload_bytes_json(ByteCounts bytes) {
    JsonWriter payload;
    payload.begin_object();
    payload.member("bytes_done", bytes.done);
    payload.member("bytes_total", bytes.total);
    return std::move(payload.end_object()).text();
}

std::string upload_cancelled_json(std::uint32_t done, std::uint32_t total,
                                  const std::string& remote_path) {
    JsonWriter payload;
    payload.begin_object();
    payload.member("done", done);
    payload.member("total", total);
    payload.member("remote_path", remote_path);
    return std::move(payload.end_object()).text();
}

// A handed-back file brings the bytes hand_back put into done_; they move to this lane's slot, so
// the sum stays the same. More than done_ holds would wrap the unsigned value.
void ByteProgress::start_file(std::uint64_t size, std::size_t lane, std::uint64_t counted) {
    done_ -= counted;
    lanes_[lane] = Lane{size, counted, 0, 0};
}

void ByteProgress::restart_file(std::size_t lane) {
    lanes_[lane].attempt = 0;
    lanes_[lane].reads = 0;
}

void ByteProgress::counted(std::uint64_t bytes, std::size_t lane) {
    Lane& on = lanes_[lane];
    on.attempt += bytes;
    // Capped at the file size and never lowered: with 60 of 100 bytes counted, a restart whose
    // first read brings 10 stays at 60 until attempt passes it.
    on.in_file = std::max(on.in_file, std::min(on.attempt, on.file_size));
    // A file read whole at once is told by its progress event alone.
    if (++on.reads < 2) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // One gap serves all lanes. Bytes of a skipped event are already in the slot, so the next
    // event includes them.
    if (emitted_ && now - *emitted_ < kBytesEventGap) {
        return;
    }
    emitted_ = now;
    events_.emit("upload-bytes", upload_bytes_json(counts()));
}

// Adds the whole size even when less was read: a 100-byte file that failed at 60 raises the sum by
// 40.
void ByteProgress::finish_file(std::size_t lane) {
    done_ += lanes_[lane].file_size;
    lanes_[lane] = Lane{};
}

std::uint64_t ByteProgress::hand_back(std::size_t lane) {
    const std::uint64_t counted = lanes_[lane].in_file;
    done_ += counted;
    lanes_[lane] = Lane{};
    return counted;
}

ByteCounts ByteProgress::counts() const {
    std::uint64_t done = done_;
    for (const Lane& lane : lanes_) {
        done += lane.in_file;
    }
    return {done, total_};
}

std::string upload_complete_json(std::uint32_t total_files, const std::string& remote_path,
                                 const std::vector<UnreadableEntry>& unreadable,
                                 const NotInPackage& not_in_package) {
    JsonWriter payload;
    payload.begin_object();
    payload.member("total_files", total_files);
    payload.member("remote_path", remote_path);
    if (!unreadable.empty()) {
        write_unreadable(payload.key("unreadable"), unreadable);
    }
    // The count, not the list of names, decides whether both members are written.
    if (not_in_package.count > 0) {
        payload.member("not_in_package_count", not_in_package.count);
        payload.member("not_in_package", not_in_package.names);
    }
    return std::move(payload.end_object()).text();
}

}  // namespace orvane::transfer
