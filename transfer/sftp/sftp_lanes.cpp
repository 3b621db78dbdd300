/*
 * Uploads files over SFTP with its own packet writer and reader on a raw libssh2 channel, so that
 * several lanes can share one SSH session and keep many requests in flight. SftpLaneSource hands
 * out SftpLane objects, and a run of them holds the same SharedChannel. A lane queues requests
 * with send() and collects answers by id with wait(); queued bytes leave when some waiting lane
 * runs pump(), which also files incoming answers for whichever lane asked. The mutex guards the
 * queue, the read buffer, the answer table and the loss state. The first loss recorded on a
 * channel is final, and the source then opens a fresh channel for later lanes.
 */
#include "transfer/sftp/sftp_lanes.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/cancelled.hpp"
#include "common/unique_handle.hpp"
#include "transfer/net/shutdown_on_stop.hpp"
#include "transfer/net/socket.hpp"
#include "transfer/sftp/remote_folder_cache.hpp"
#include "transfer/sftp/sftp_handles.hpp"
#include "transfer/sftp/sftp_link.hpp"

namespace orvane::transfer {

namespace sftp {

namespace {

// Packet types of SFTP version 3.
enum : std::uint8_t {
    kInit = 1,
    kVersion = 2,
    kOpen = 3,
    kClose = 4,
    kWrite = 6,
    kFstat = 8,
    kRemove = 13,
    kMkdir = 14,
    kStat = 17,
    kStatus = 101,
    kHandle = 102,
    kAttrs = 105,
};
constexpr std::uint32_t kStatusOk = 0;
// Write, create and truncate bits of the SFTP open request, together 0x1A: an existing remote file
// is emptied and a missing one is created.
constexpr std::uint32_t kWriteCreateTruncate = 0x02 | 0x08 | 0x10;
// Bits of the flags word that starts an attributes block. A field is present in the block only
// when its bit is set, so the flags must be read or written before the fields.
constexpr std::uint32_t kAttrSize = 0x01;
constexpr std::uint32_t kAttrPermissions = 0x04;

// The largest answer taken from the server: far above any answer to the
// requests sent here (a status with its message, a handle, attributes).
constexpr std::size_t kMaxAnswer = 256 * 1024;
// File data per write request, and write requests of one file in flight at
// once: 2 MiB, the server's channel window.
constexpr std::size_t kWriteData = 32 * 1024;
constexpr std::size_t kWritesInFlight = 64;

// Appends the value most significant byte first, as SSH encodes integers: 0x00010203 becomes the
// bytes 00 01 02 03.
void put_u32(std::string& out, std::uint32_t value) {
    const std::array<char, 4> bytes{static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                                    static_cast<char>(value >> 8), static_cast<char>(value)};
    out.append(bytes.data(), bytes.size());
}

void put_u64(std::string& out, std::uint64_t value) {
    put_u32(out, static_cast<std::uint32_t>(value >> 32));
    put_u32(out, static_cast<std::uint32_t>(value));
}

// Appends a string as its 32-bit length and then its bytes, with no terminator: "abc" takes 7
// bytes. Handles and file data travel in the same form as paths.
void put_string(std::string& out, std::string_view text) {
    put_u32(out, static_cast<std::uint32_t>(text.size()));
    out.append(text);
}

// Reads the fields of an answer front to back; a field past its end reads
// as absent.
class Fields {
  public:
    explicit Fields(std::string_view bytes) : rest_(bytes) {}
    std::optional<std::uint32_t> u32() {
        if (rest_.size() < 4) {
            return std::nullopt;
        }
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            // The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended and
            // setting the higher bits of the value.
            value = (value << 8) | static_cast<unsigned char>(rest_[static_cast<std::size_t>(i)]);
        }
        rest_.remove_prefix(4);
        return value;
    }
    std::optional<std::uint64_t> u64() {
        // The two halves are read in separate statements because their order matters: the high
        // half comes first on the wire.
        auto high = u32();
        auto low = u32();
        if (!high || !low) {
            return std::nullopt;
        }
        return (std::uint64_t{*high} << 32) | *low;
    }
    std::optional<std::string> string() {
        auto length = u32();
        // The length comes from the server, so it is checked against the bytes that are left
        // before anything is cut off.
        if (!length || *length > rest_.size()) {
            return std::nullopt;
        }
        std::string text(rest_.substr(0, *length));
        rest_.remove_prefix(*length);
        return text;
    }

  private:
    // A view, not a copy: the bytes it was built from must stay in place and unchanged while
    // fields are still being read.
    std::string_view rest_;
};

using ChannelPtr = UniqueHandle<LIBSSH2_CHANNEL, libssh2_channel_free>;

}  // namespace

// The server's answer to one request.
struct Answer {
    std::uint8_t type = 0;
    std::uint32_t status = kStatusOk;   // of a status answer
    std::string handle;                 // of a handle answer
    std::optional<std::uint64_t> size;  // of an attributes answer, when the server told it
    // Handle and attributes answers count as success, since a server reports refusal through a
    // status answer. A caller that needs a particular kind of answer must still check `type`.
    bool ok() const { return type != kStatus || status == kStatusOk; }
};

// One SFTP channel of an SSH session, shared by the lanes that hold it.
// Every libssh2 call happens under the mutex, with the session in
// non-blocking mode. A lane waiting for an answer drives the connection
// itself (sends what is queued, reads what came) when no other lane does;
// otherwise it sleeps until the driving lane has read something. The
// driver's wait on the socket is woken when a lane queues a request.
class SharedChannel {
  public:
    using Id = std::uint32_t;

    // Connects, starts the SFTP subsystem and exchanges versions before any lane exists, so this
    // part runs without the mutex.
    static std::expected<std::shared_ptr<SharedChannel>, Failure> open(const UploadConfig& config,
                                                                       const SftpOptions& options);

    SharedChannel(SshLink link, ChannelPtr channel, std::chrono::milliseconds limit,
                  UniqueFd wake_read, UniqueFd wake_write)
        : link_(std::move(link)),
          channel_(std::move(channel)),
          limit_(limit),
          wake_read_(std::move(wake_read)),
          wake_write_(std::move(wake_write)) {}
    SharedChannel(const SharedChannel&) = delete;
    SharedChannel& operator=(const SharedChannel&) = delete;
    // The channel is freed in blocking mode (each wait limited), so that
    // libssh2 does not give up half way; no goodbye beyond that.
    ~SharedChannel() {
        // The reset is explicit so that the channel goes while the session in link_ is still alive
        // and already switched to blocking.
        libssh2_session_set_blocking(link_.session.get(), 1);
        channel_.reset();
    }

    // Queues request `type` with `body` (its fields after the id).
    Id send(std::uint8_t type, std::string_view body, bool answer_wanted = true) {
        std::lock_guard lock(mutex_);
        const Id id = next_id_++;
        // The length field counts the type byte, the id and the body, but not itself. A body
        // holding the path "/a" has 6 bytes, so the length is 11 and the packet takes 15 bytes.
        put_u32(out_, static_cast<std::uint32_t>(1 + 4 + body.size()));
        out_.push_back(static_cast<char>(type));
        put_u32(out_, id);
        out_.append(body);
        if (answer_wanted) {
            // The empty entry marks the id as awaited. take_answers() drops answers without an
            // entry, so it has to exist before the request can be sent, which holding the mutex
            // ensures.
            answers_.emplace(id, std::nullopt);
        }
        // Another lane can see driving_ set only while the driver sleeps in poll with the mutex
        // released. The byte ends that sleep, so the new request goes out now and not at the next
        // socket event. With no driver, the request stays queued until a lane calls wait().
        if (driving_) {
            const char byte = 0;
            (void)!::write(wake_write_.get(), &byte, 1);
        }
        return id;
    }

    // The answer to `id`; the failure when the connection is lost first. A
    // stop request does not end the wait: a cancelled file's close and
    // removal still need their answers, and every wait is limited.
    std::expected<Answer, Failure> wait(Id id) {
        std::unique_lock lock(mutex_);
        for (;;) {
            // Looked up before the loss check, so an answer that had already arrived is still
            // delivered after the connection is lost. An answer is handed out once: waiting again
            // for the same id, or for one that was forgotten, ends only with the loss of the
            // connection.
            if (auto found = answers_.find(id); found != answers_.end() && found->second) {
                Answer answer = std::move(*found->second);
                answers_.erase(found);
                return answer;
            }
            if (lost_) {
                return std::unexpected(*lost_);
            }
            if (driving_) {
                // Waking proves nothing about this id: the loop looks again, and this lane may
                // have to take over the driving.
                changed_.wait(lock);
                continue;
            }
            driving_ = true;
            // One round is either a pass that moved data or a sleep on the socket. After each, the
            // loop checks whether this lane's own answer has come, so a lane does not go on
            // driving for others once it is served.
            if (!pump()) {
                await_socket(lock);
            }
            driving_ = false;
            // All lanes are woken because the answers just read may belong to any of them, and
            // because one of the sleepers must become the driver if this lane returns.
            changed_.notify_all();
        }
    }

    // The answer to `id` is not needed any more.
    void forget(Id id) {
        std::lock_guard lock(mutex_);
        // An answer that arrives later finds no entry and is discarded by take_answers(), so the
        // table does not fill with answers nobody collects.
        answers_.erase(id);
    }

    std::optional<Failure> loss() const {
        std::lock_guard lock(mutex_);
        return lost_;
    }

  private:
    // Sends what is queued and reads what came, as far as the socket allows
    // without waiting. True when anything moved.
    bool pump() {
        // A loss is also returned as true, so that wait() skips the sleep on the socket and meets
        // the recorded failure on its next turn.
        bool moved = false;
        while (sent_ < out_.size()) {
            const ssize_t taken =
                libssh2_channel_write(channel_.get(), out_.data() + sent_, out_.size() - sent_);
            if (taken == LIBSSH2_ERROR_EAGAIN) {
                break;
            }
            if (taken < 0) {
                lose(ssh_failure(link_.session.get(), static_cast<int>(taken)));
                return true;
            }
            // libssh2 may take less than it was offered; the loop goes on from the first byte not
            // taken.
            sent_ += static_cast<std::size_t>(taken);
            moved = true;
        }
        // Sent bytes are cut from the front only once they are more than half of the buffer, so
        // the move costs less than what was sent. With 100 KiB queued, 60 KiB sent moves the other
        // 40 KiB forward, while 40 KiB sent is left alone and just counted in sent_.
        if (sent_ == out_.size()) {
            out_.clear();
            sent_ = 0;
        } else if (sent_ > out_.size() / 2) {
            out_.erase(0, sent_);
            sent_ = 0;
        }
        // A packet that went out in part must be finished before libssh2
        // sends anything else (a window adjustment while reading).
        if (sending()) {
            return moved;
        }
        for (;;) {
            const ssize_t got =
                libssh2_channel_read(channel_.get(), read_buffer_.data(), read_buffer_.size());
            if (got == LIBSSH2_ERROR_EAGAIN) {
                break;
            }
            if (got < 0) {
                lose(ssh_failure(link_.session.get(), static_cast<int>(got)));
                return true;
            }
            if (got == 0) {
                // Zero bytes alone means that nothing is there at the moment; only together with
                // the end-of-file mark does it mean that the server has closed the channel.
                if (libssh2_channel_eof(channel_.get()) != 0) {
                    lose(Failure{Failure::Kind::connection_lost,
                                 "the server closed the SFTP channel"});
                    return true;
                }
                break;
            }
            in_.append(read_buffer_.data(), static_cast<std::size_t>(got));
            moved = true;
        }
        // Movement restarts the silence clock, so the limit bounds a gap in the traffic and not
        // the total time of an upload.
        if (moved) {
            quiet_since_ = std::chrono::steady_clock::now();
        }
        take_answers();
        return moved;
    }

    // Whether libssh2 is held up by a socket that takes no more output. pump() uses it to hold
    // back reading, await_socket() to decide whether to wait for writability.
    bool sending() const {
        return (libssh2_session_block_directions(link_.session.get()) &
                LIBSSH2_SESSION_BLOCK_OUTBOUND) != 0;
    }

    // Complete answers from the front of what was read.
    void take_answers() {
        // Offset of the first byte not yet consumed. The buffer is trimmed once at the end, which
        // saves a move per packet and keeps the views into in_ valid during the loop.
        std::size_t used = 0;
        while (!lost_) {
            Fields header(std::string_view(in_).substr(used));
            const auto length = header.u32();
            if (!length) {
                break;
            }
            // Five bytes is the least an answer can have: its type and its id. The check comes
            // before waiting for the whole packet, so an absurd length ends the connection instead
            // of letting in_ grow towards it.
            if (*length > kMaxAnswer || *length < 5) {
                lose(Failure{Failure::Kind::invalid_reply,
                             fmt::format("the server sent an SFTP packet of {} bytes", *length)});
                return;
            }
            // The rest of the packet has not come yet; it stays in in_ with its length field, and
            // the next pass parses it from the start.
            if (in_.size() - used < 4 + std::size_t{*length}) {
                break;
            }
            const std::string_view packet = std::string_view(in_).substr(used + 4, *length);
            // Counted as consumed before it is looked at, so the `continue` paths below also move
            // on. A packet of length 9 advances the offset by 13.
            used += 4 + std::size_t{*length};
            Fields fields(packet.substr(1));
            const auto id = fields.u32();
            if (!id) {
                continue;
            }
            auto found = answers_.find(*id);
            if (found == answers_.end()) {
                continue;  // forgotten
            }
            Answer answer;
            answer.type = static_cast<std::uint8_t>(packet[0]);
            if (answer.type == kStatus) {
                // A status cut off before its code reads as all ones, not as 0, so a malformed
                // answer cannot pass for success.
                answer.status = fields.u32().value_or(~std::uint32_t{0});
            } else if (answer.type == kHandle) {
                answer.handle = fields.string().value_or(std::string{});
            } else if (answer.type == kAttrs) {
                // In SFTP version 3 the size directly follows the flags, when its bit is set.
                // Otherwise `size` stays empty, which is different from a size of 0.
                if (fields.u32().value_or(0) & kAttrSize) {
                    answer.size = fields.u64();
                }
            }
            found->second = std::move(answer);
        }
        in_.erase(0, used);
    }

    // Waits, the mutex released, until the socket can move data or a lane
    // queues a request. No movement for the request limit loses the
    // connection.
    void await_socket(std::unique_lock<std::mutex>& lock) {
        // Measured from the last movement, not from this call, so repeated wake-ups by other
        // lanes' requests do not extend the limit.
        const auto deadline = quiet_since_ + limit_;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            lose(Failure{Failure::Kind::timeout,
                         fmt::format("[Session({})] the server did not answer within {} ms",
                                     LIBSSH2_ERROR_TIMEOUT, limit_.count())});
            return;
        }
        // Writability is polled only while libssh2 is blocked on output. A socket with room would
        // otherwise end the poll at once and the lane would spin, for instance while queued data
        // waits for the server to widen the channel window, news that arrives as input.
        std::array<pollfd, 2> fds{{
            {link_.session ? link_.socket.get() : -1,
             static_cast<short>(POLLIN | (sending() ? POLLOUT : 0)), 0},
            {wake_read_.get(), POLLIN, 0},
        }};
        // Rounded up, because 0.4 ms cut down to 0 would make poll return at once, over and over,
        // until the deadline.
        const auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        // driving_ stays set while the mutex is free, so other lanes can queue and forget requests
        // but do not touch the session.
        lock.unlock();
        ::poll(fds.data(), fds.size(), static_cast<int>(wait_ms));
        lock.lock();
        std::array<char, 64> drained{};
        // Empties the wake pipe; a full buffer means there may be more. 130 bytes take reads of
        // 64, 64 and 2. After exactly 128 the third read fails at once, as the pipe is
        // non-blocking. The requests themselves are in out_, so the bytes carry no information.
        while ((fds[1].revents & POLLIN) != 0 &&
               ::read(wake_read_.get(), drained.data(), drained.size()) ==
                   static_cast<ssize_t>(drained.size())) {
        }
    }

    void lose(Failure failure) {
        // The first failure is kept, since later ones tend to be consequences of it, such as
        // errors caused by this very shutdown.
        if (!lost_) {
            ::shutdown(link_.socket.get(), SHUT_RDWR);
            lost_ = std::move(failure);
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Declared before channel_ so that it is destroyed after it: the channel belongs to the
    // session held here.
    SshLink link_;
    ChannelPtr channel_;
    const std::chrono::milliseconds limit_;
    // The two ends of the wake pipe: await_socket() polls and drains the first, send() writes to
    // the second.
    UniqueFd wake_read_;
    UniqueFd wake_write_;
    std::string out_;  // requests queued, out_[sent_..] not yet taken by libssh2
    std::size_t sent_ = 0;
    std::string in_;  // read, not yet a whole answer
    std::vector<char> read_buffer_ = std::vector<char>(64 * 1024);
    // No entry means the answer is unwanted, an empty entry that it is still to come, a filled one
    // that it is ready to be collected.
    std::unordered_map<Id, std::optional<Answer>> answers_;  // requests whose answer is awaited
    Id next_id_ = 1;
    // Set by the one lane that is pumping or polling. It matters while that lane polls, because
    // then the mutex does not keep the others out.
    bool driving_ = false;
    std::chrono::steady_clock::time_point quiet_since_ = std::chrono::steady_clock::now();
    std::optional<Failure> lost_;
};

std::expected<std::shared_ptr<SharedChannel>, Failure> SharedChannel::open(
    const UploadConfig& config, const SftpOptions& options) {
    auto link = open_ssh_link(config, options);
    if (!link) {
        return std::unexpected(std::move(link.error()));
    }
    LIBSSH2_SESSION* session = link->session.get();
    ShutdownOnStop cut(options.stop, ShutdownSocket{link->socket.get()});
    // Once a stop was requested, any error of the steps below is reported as a cancellation,
    // whatever code libssh2 gave.
    auto failed = [&](int rc) {
        if (options.stop.stop_requested()) {
            return cancelled_failure();
        }
        return ssh_failure(session, rc).prefixed("Errore SFTP: ");
    };
    ChannelPtr channel(libssh2_channel_open_session(session));
    if (!channel) {
        return std::unexpected(failed(libssh2_session_last_errno(session)));
    }
    if (int rc = libssh2_channel_subsystem(channel.get(), "sftp"); rc != 0) {
        return std::unexpected(failed(rc));
    }
    // SFTP version 3, as libssh2 speaks it.
    std::string init;
    // The opening packet has no request id: its length of 5 covers the type byte and the 32-bit
    // version number.
    put_u32(init, 5);
    init.push_back(static_cast<char>(kInit));
    put_u32(init, 3);
    if (ssize_t rc = libssh2_channel_write(channel.get(), init.data(), init.size());
        rc != static_cast<ssize_t>(init.size())) {
        return std::unexpected(failed(rc < 0 ? static_cast<int>(rc) : LIBSSH2_ERROR_SOCKET_SEND));
    }
    std::string version;
    std::array<char, 1024> chunk{};
    for (;;) {
        Fields header(version);
        // The reply may come in pieces, so it is parsed again after each read until it is whole.
        // Extensions the server lists after its version are covered by the length and ignored.
        if (auto length = header.u32(); length && version.size() >= 4 + std::size_t{*length}) {
            // The length is tested first: a packet of length 0 would have no type byte at index 4.
            if (*length < 5 || static_cast<std::uint8_t>(version[4]) != kVersion) {
                return std::unexpected(Failure{Failure::Kind::invalid_reply,
                                               "Errore SFTP: the server did not start SFTP"});
            }
            break;
        }
        if (version.size() > kMaxAnswer) {
            return std::unexpected(Failure{Failure::Kind::invalid_reply,
                                           "Errore SFTP: the server did not start SFTP"});
        }
        const ssize_t got = libssh2_channel_read(channel.get(), chunk.data(), chunk.size());
        if (got <= 0) {
            return std::unexpected(
                failed(got < 0 ? static_cast<int>(got) : LIBSSH2_ERROR_SOCKET_DISCONNECT));
        }
        version.append(chunk.data(), static_cast<std::size_t>(got));
    }
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) {
        return std::unexpected(Failure{Failure::Kind::internal, "Errore SFTP: no pipe"});
    }
    // Both ends get an owner before anything else can fail, so the early return below closes them.
    UniqueFd wake_read(pipe_ends[0]);
    UniqueFd wake_write(pipe_ends[1]);
    // The write end must not block because send() writes while holding the mutex; a full pipe
    // already guarantees a wake-up, so a lost byte does no harm. The read end must not block
    // because it is drained until nothing is left.
    for (int end : pipe_ends) {
        if (::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK) != 0) {
            return std::unexpected(Failure{Failure::Kind::internal, "Errore SFTP: no pipe"});
        }
    }
    // The exchange above treats a read without data as a failure and so needs blocking calls; from
    // here on pump() needs calls that return at once.
    libssh2_session_set_blocking(session, 0);
    const auto limit = options.after_open_request_timeout.value_or(options.request_timeout);
    // libssh2 applies this timeout to blocking calls, so here it limits the freeing of the channel
    // in the destructor.
    libssh2_session_set_timeout(session, static_cast<long>(limit.count()));
    return std::make_shared<SharedChannel>(std::move(*link), std::move(channel), limit,
                                           std::move(wake_read), std::move(wake_write));
}

namespace {

// A request body made of a single string. It serves for handles as well as paths, as both have the
// same form on the wire.
std::string path_body(std::string_view path) {
    std::string body;
    put_string(body, path);
    return body;
}

// A refused request as the user reads it, with what its status means.
Failure refused(std::string_view what, std::uint32_t status) {
    Failure failure{Failure::Kind::refused,
                    fmt::format("[Session({})] {} ({})", LIBSSH2_ERROR_SFTP_PROTOCOL, what,
                                sftp_status_text(status))};
    failure.cause = sftp_status_cause(status);
    return failure;
}

// One lane of a shared channel: a session of the run that sends one file
// at a time, its requests beside those of the other lanes.
class SftpLane final : public TransferSession {
  public:
    explicit SftpLane(std::shared_ptr<SharedChannel> channel) : channel_(std::move(channel)) {}

    SessionTraits traits() const override {
        return SessionTraits{.logs_store_errors = false, .closes_before_completion = false};
    }

    // Queues the requests for all new folders before waiting for any answer, so a deep chain costs
    // about one round trip and not one per level. They go out in the order of `chain`, so a parent
    // has to stand before its children.
    void ensure_remote_dirs(const std::vector<std::string>& chain) override {
        if (!channel_) {
            return;
        }
        std::vector<SharedChannel::Id> asked;
        for (const std::string& folder : chain) {
            if (!folders_.first_sight(folder)) {
                continue;
            }
            std::string body = path_body(folder);
            put_u32(body, kAttrPermissions);
            put_u32(body, 0755);
            asked.push_back(channel_->send(kMkdir, body));
        }
        // An existing folder is the usual case and simply fails.
        for (SharedChannel::Id id : asked) {
            (void)channel_->wait(id);
        }
    }

    std::expected<void, Failure> store_file(const std::string& remote_path,
                                            LocalFile& file) override {
        // Cleared first, so that a failed upload cannot leave an earlier file's attributes for
        // check_stored_size().
        stored_.reset();
        if (!channel_) {
            return std::unexpected(Failure{Failure::Kind::connection_lost, "SFTP session closed"});
        }
        std::string open_body = path_body(remote_path);
        put_u32(open_body, kWriteCreateTruncate);
        put_u32(open_body, kAttrPermissions);
        put_u32(open_body, 0644);
        const SharedChannel::Id open_id = channel_->send(kOpen, open_body);
        // The file's start is read while the open is on its way.
        buffer_.resize(kWriteData * 8);
        // A read error is not acted on until the open has been answered, because a handle the
        // server gave must be closed first.
        auto got = file.read(buffer_);
        auto opened = channel_->wait(open_id);
        if (!opened) {
            return std::unexpected(std::move(opened.error()));
        }
        if (opened->type != kHandle) {
            return std::unexpected(refused("Failed opening remote file", opened->status));
        }
        const std::string handle = std::move(opened->handle);
        // Used when the upload is given up: it releases the server's handle without waiting for
        // the answer. The partly written file stays until remove_file() is called.
        auto close_now = [&] { channel_->send(kClose, path_body(handle), false); };

        std::deque<SharedChannel::Id> writes;
        std::uint64_t offset = 0;
        std::optional<Failure> write_failure;
        // Takes the answer to the oldest write. The id leaves the queue before the result is
        // judged, so forget_writes() afterwards covers just the writes still open.
        auto collect_write = [&]() -> bool {
            auto answer = channel_->wait(writes.front());
            writes.pop_front();
            if (!answer) {
                write_failure = std::move(answer.error());
                return false;
            }
            if (!answer->ok()) {
                write_failure = refused("FXP write failed", answer->status);
                return false;
            }
            return true;
        };
        auto forget_writes = [&] {
            for (SharedChannel::Id id : writes) {
                channel_->forget(id);
            }
        };
        for (;;) {
            if (!got) {
                forget_writes();
                close_now();
                return std::unexpected(std::move(got.error()));
            }
            const std::size_t read = *got;
            // Cuts the buffer into requests: a read of 100 KiB gives three writes of 32 KiB and
            // one of 4 KiB.
            for (std::size_t at = 0; at < read; at += kWriteData) {
                const std::size_t size = std::min(kWriteData, read - at);
                std::string body;
                // The 16 bytes are the handle's length (4), the offset (8) and the data's length
                // (4).
                body.reserve(handle.size() + size + 16);
                put_string(body, handle);
                put_u64(body, offset);
                put_string(body, std::string_view(
                                     reinterpret_cast<const char*>(buffer_.data()) + at, size));
                // Every write names its own position, so the next one can be queued without
                // knowing the result of this one.
                offset += size;
                writes.push_back(channel_->send(kWrite, body));
                // At 64 open writes the oldest must be answered before another is sent, which
                // bounds the memory held in the queue and keeps the window moving.
                if (writes.size() >= kWritesInFlight && !collect_write()) {
                    forget_writes();
                    close_now();
                    return std::unexpected(std::move(*write_failure));
                }
            }
            // A short read marks the end of the file. A file of exactly 256 KiB needs a second
            // read, which gives 0 bytes and sends nothing; an empty file sends no write at all, as
            // the open has already created it.
            if (read < buffer_.size()) {
                break;
            }
            got = file.read(buffer_);
        }
        // Both are queued behind the last writes without waiting for them, which saves round
        // trips. SFTP handles requests on one file in order, so the size told is the one after all
        // writes.
        const SharedChannel::Id stat_id = channel_->send(kFstat, path_body(handle));
        const SharedChannel::Id close_id = channel_->send(kClose, path_body(handle));
        while (!writes.empty()) {
            if (!collect_write()) {
                // The close is already queued here, so unlike the failures above this one needs no
                // close_now().
                forget_writes();
                channel_->forget(stat_id);
                channel_->forget(close_id);
                return std::unexpected(std::move(*write_failure));
            }
        }
        auto stated = channel_->wait(stat_id);
        auto closed = channel_->wait(close_id);
        if (!stated || !closed) {
            return std::unexpected(!stated ? std::move(stated.error()) : std::move(closed.error()));
        }
        std::optional<RemoteAttributes> attributes;
        // When the server refuses the fstat, the entry is stored without attributes;
        // check_stored_size() then reports nothing and does not ask again.
        if (stated->type == kAttrs) {
            attributes.emplace();
            attributes->size = stated->size;
        }
        stored_.emplace(remote_path, attributes);
        return {};
    }

    std::optional<std::string> check_stored_size(const std::string& remote_path,
                                                 const std::string& name,
                                                 std::uint64_t local_size) override {
        std::optional<RemoteAttributes> attributes;
        if (stored_ && stored_->first == remote_path) {
            // The attributes from the upload are used up by one check; a second check of the same
            // path asks the server anew.
            attributes = std::exchange(stored_, std::nullopt)->second;
        } else if (channel_) {
            if (auto answer = channel_->wait(channel_->send(kStat, path_body(remote_path)));
                answer && answer->type == kAttrs) {
                attributes.emplace();
                attributes->size = answer->size;
            }
        }
        // Without attributes there is nothing to compare and no complaint. Attributes that came
        // without a size do not equal any local size, so they do produce the line.
        if (!attributes || attributes->size == local_size) {
            return std::nullopt;
        }
        return sftp_size_mismatch_line(name, local_size, attributes->size);
    }

    std::expected<void, Failure> remove_file(const std::string& remote_path) override {
        if (!channel_) {
            return std::unexpected(Failure{Failure::Kind::connection_lost, "SFTP session closed"});
        }
        auto answer = channel_->wait(channel_->send(kRemove, path_body(remote_path)));
        if (!answer) {
            return std::unexpected(std::move(answer.error()));
        }
        if (!answer->ok()) {
            return std::unexpected(refused("Failed removing file", answer->status));
        }
        return {};
    }

    // Gives up this lane's share only; the channel lives on while another lane or the source holds
    // it. The other methods check for the null pointer this leaves.
    void close_session() override { channel_.reset(); }

    std::optional<Failure> connection_loss() const override {
        if (!channel_) {
            return Failure{Failure::Kind::connection_lost, "SFTP session closed"};
        }
        return channel_->loss();
    }

  private:
    std::shared_ptr<SharedChannel> channel_;
    RemoteFolderCache folders_;
    std::vector<std::byte> buffer_;
    // Path and attributes of the last file stored, kept for its size check. The inner optional is
    // empty when the server did not give attributes.
    std::optional<std::pair<std::string, std::optional<RemoteAttributes>>> stored_;
};

}  // namespace

}  // namespace sftp

SftpLaneSource::SftpLaneSource(UploadConfig config, SftpOptions options, std::size_t per_session)
    : config_(std::move(config)), options_(std::move(options)), per_session_(per_session) {}

SftpLaneSource::~SftpLaneSource() = default;

std::expected<std::unique_ptr<TransferSession>, Failure> SftpLaneSource::open() {
    // Held during the whole connection set-up, so lanes opened at the same time wait for one
    // session and share it instead of each starting their own.
    std::lock_guard lock(mutex_);
    // A lost channel is replaced even if it has lanes to spare. Lanes already on it keep it and
    // see the failure.
    if (!filling_ || filling_->loss()) {
        auto opened = sftp::SharedChannel::open(config_, options_);
        if (!opened) {
            return std::unexpected(std::move(opened.error()));
        }
        filling_ = std::move(*opened);
        handed_out_ = 0;
    }
    std::shared_ptr<sftp::SharedChannel> channel = filling_;
    // With per_session_ at 3, the first three lanes share a channel and the fourth opens the next.
    // A value of 0 or 1 gives every lane its own.
    if (++handed_out_ >= per_session_) {
        filling_.reset();  // its lanes own it now
    }
    return std::make_unique<sftp::SftpLane>(std::move(channel));
}

}  // namespace orvane::transfer
