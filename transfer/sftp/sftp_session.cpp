#include "transfer/sftp/sftp_session.hpp"

#include <fmt/format.h>
#include <poll.h>

#include <cstring>
#include <optional>
#include <span>
#include <utility>

#include "common/cancelled.hpp"
#include "transfer/net/protocol_sniff.hpp"
#include "transfer/net/shutdown_on_stop.hpp"
#include "transfer/session/connection_report.hpp"
#include "transfer/sftp/remote_folder_cache.hpp"
#include "transfer/sftp/sftp_connect.hpp"
#include "transfer/sftp/sftp_handles.hpp"
#include "transfer/sftp/sftp_io.hpp"
#include "transfer/sftp/sftp_known_hosts.hpp"

namespace orvane::transfer {

using namespace sftp;

namespace {

// Each write call is handed at least this much (unless the file ends sooner),
// so libssh2 keeps many write requests in flight; the buffer is topped up from
// the file whenever the unsent rest drops below half of it.
constexpr std::size_t kStreamBuffer = std::size_t{4} << 20;
constexpr std::size_t kRefillBelow = kStreamBuffer / 2;

constexpr const char* kSafeCiphers = "aes128-ctr,aes192-ctr,aes256-ctr";
constexpr const char* kSafeMacs = "hmac-sha2-256,hmac-sha2-512,hmac-sha1";
constexpr std::pair<int, const char*> kSafeMethods[] = {
    {LIBSSH2_METHOD_CRYPT_CS, kSafeCiphers},
    {LIBSSH2_METHOD_CRYPT_SC, kSafeCiphers},
    {LIBSSH2_METHOD_MAC_CS, kSafeMacs},
    {LIBSSH2_METHOD_MAC_SC, kSafeMacs},
};

// The goodbye (the SFTP channel closed, the disconnect message) waits at
// most this long for the server: it is cleanup on the way out.
constexpr std::chrono::milliseconds kGoodbyeLimit{5'000};

// An error after which the connection cannot be trusted: anything but an
// answer of the server.
bool connection_failure(long long rc) {
    return rc < 0 && rc != LIBSSH2_ERROR_EAGAIN && rc != LIBSSH2_ERROR_SFTP_PROTOCOL;
}

// The failure of error `rc`. When our own wait ran out, the session's last
// message belongs to another call and is left out.
Failure failure_of(LIBSSH2_SESSION* session, int rc) {
    return ssh_failure(rc == LIBSSH2_ERROR_TIMEOUT ? nullptr : session, rc);
}

// The same while the session is being opened, where a wait that ran out
// reads as it always has.
Failure opening_failure(LIBSSH2_SESSION* session, int rc) {
    if (rc == LIBSSH2_ERROR_TIMEOUT) {
        return Failure{Failure::Kind::timeout,
                       fmt::format("[Session({})] Timed out waiting on socket", rc)};
    }
    return ssh_failure(session, rc);
}

struct WriteEnd {
    // Why not every byte was accepted; nothing when all were.
    std::optional<Failure> write_failure;
    // The file's attributes after the last write; absent when the query failed.
    std::optional<LIBSSH2_SFTP_ATTRIBUTES> attributes;
};

}  // namespace

// Declared in the order they are set up, so that they are released in
// reverse: SFTP, the session, and last the socket. end() releases them
// itself, each libssh2 object through the waits of `io`.
struct SftpSession::Parts {
    UniqueFd socket;
    SessionPtr session;
    SftpPtr sftp;
    std::optional<SshIo> io;
    // A file whose close went out; its answer is read with the next request.
    SftpHandlePtr closing;
    std::vector<std::byte> buffer;
    RemoteFolderCache folders;
    // The file stored last and its attributes, asked before it was closed
    // (nothing when the server could not tell).
    std::optional<std::pair<std::string, std::optional<RemoteAttributes>>> stored_attributes;
    // Why the connection is gone, once a request failed for that reason.
    std::optional<Failure> lost;
    orvane::StopToken stop;

    Parts() = default;
    Parts(const Parts&) = delete;
    Parts& operator=(const Parts&) = delete;
    ~Parts() { end(false); }

    // Notes the outcome `rc` of a request. A transport failure (a wait that
    // ran out, a broken connection) cuts the connection at once, so every
    // later request (and the goodbye) fails straight away instead of waiting
    // out the limit again.
    void after(long long rc) {
        if (connection_failure(rc)) {
            io->cut();
            note(failure_of(session.get(), static_cast<int>(rc)));
        }
    }

    // Runs a request to its answer.
    template <class Step>
    auto run(Step step) -> decltype(step()) {
        auto rc = io->complete(step);
        after(rc);
        return rc;
    }

    // The failure of a request that ended with `rc`.
    Failure failed(long long rc) const { return failure_of(session.get(), static_cast<int>(rc)); }

    // A request the server refused gets the cause its SFTP status names.
    Failure explained(Failure failure) const {
        if (failure.kind == Failure::Kind::refused && sftp) {
            failure.cause = sftp_status_cause(libssh2_sftp_last_error(sftp.get()));
        }
        return failure;
    }
    // A refused write. OpenSSH's server answers a write to a full disk with
    // the generic "failure" status, so the disk's free space, as the server
    // reports it (statvfs@openssh.com), tells that case apart: a write that
    // fails with less than kNearlyFull left is taken as a full disk.
    Failure explained_write(Failure failure, const std::string& remote_path) {
        failure = explained(std::move(failure));
        if (failure.kind != Failure::Kind::refused || failure.cause != ErrorKind::unknown ||
            libssh2_sftp_last_error(sftp.get()) != LIBSSH2_FX_FAILURE) {
            return failure;
        }
        LIBSSH2_SFTP_STATVFS disk{};
        if (run([&] {
                return libssh2_sftp_statvfs(sftp.get(), remote_path.data(), remote_path.size(),
                                            &disk);
            }) == 0 &&
            disk.f_bavail * disk.f_frsize < kNearlyFull) {
            failure.cause = ErrorKind::disk_full;
        }
        return failure;
    }
    static constexpr std::uint64_t kNearlyFull = 1024 * 1024;
    // Keeps the first failure that means the transport is gone, as opposed
    // to a request the server answered with a refusal.
    const Failure& note(const Failure& failure) {
        if (!lost && (failure.kind == Failure::Kind::connection_lost ||
                      failure.kind == Failure::Kind::timeout)) {
            lost = failure;
        }
        return failure;
    }

    // Closes `file` and waits for the answer. libssh2 frees the handle
    // whatever the answer.
    void close_now(SftpHandlePtr file) {
        finish([&] { return libssh2_sftp_close_handle(file.get()); });
        (void)file.release();
    }

    // Runs a step that frees a libssh2 object to its end. When a wait runs
    // out, the connection is cut and the step is called again: it then fails
    // at once, and libssh2 frees the object all the same.
    template <class Step>
    void finish(Step step) {
        for (int tries = 0; tries < 2 && run(step) == LIBSSH2_ERROR_TIMEOUT; ++tries) {
        }
    }

    // Sends the close of `file`; its answer is collected by the next request.
    void close_later(SftpHandlePtr file) {
        settle();
        const int rc = io->issue([&] { return libssh2_sftp_close_handle(file.get()); });
        if (rc == LIBSSH2_ERROR_EAGAIN) {
            closing = std::move(file);
            return;
        }
        after(rc);
        (void)file.release();
    }

    // Collects the answer of the close still pending, if any. A request
    // that goes out meanwhile is answered after the close (the server
    // answers in order), so only the goodbye and a further close need it.
    void settle() {
        if (closing) {
            close_now(std::move(closing));
        }
    }

    // Opens `path` for writing (created, truncated); the close still pending
    // is collected meanwhile.
    std::expected<SftpHandlePtr, Failure> open_for_writing(const std::string& path);

    // One write call's worth of `bytes`: how many the server has accepted
    // from their front (0: none yet, call again with the same bytes), or the
    // error. Waits while libssh2 can move nothing.
    ssize_t write_some(LIBSSH2_SFTP_HANDLE* file, std::span<const std::byte> bytes);

    // Sends `rest` (the end of the file, not yet accepted by the server) and
    // asks the file's attributes, both in flight at once. Only for a `rest`
    // that window_takes.
    WriteEnd finish_writing(LIBSSH2_SFTP_HANDLE* file, std::span<const std::byte> rest);

    // Ends the session. With `goodbye` and a healthy connection, the close
    // still pending is collected, the SFTP channel is closed and the server
    // is told by a disconnect message, each wait short; otherwise the
    // connection is cut first, so nothing waits. Then the session is freed
    // and the socket closed. Once ended, ending again does nothing.
    void end(bool goodbye);
};

std::expected<SftpHandlePtr, Failure> SftpSession::Parts::open_for_writing(
    const std::string& path) {
    SftpHandlePtr opened;
    auto open_step = [&] {
        opened.reset(libssh2_sftp_open_ex(sftp.get(), path.data(),
                                          static_cast<unsigned int>(path.size()),
                                          LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC,
                                          0644, LIBSSH2_SFTP_OPENFILE));
        return opened != nullptr ? 0 : libssh2_session_last_errno(session.get());
    };
    int rc = io->issue(open_step);
    after(rc);
    settle();
    if (rc == LIBSSH2_ERROR_EAGAIN) {
        if (lost) {
            return std::unexpected(*lost);
        }
        rc = run(open_step);
    }
    if (opened == nullptr) {
        return std::unexpected(note(failed(rc)));
    }
    return opened;
}

ssize_t SftpSession::Parts::write_some(LIBSSH2_SFTP_HANDLE* file,
                                       std::span<const std::byte> bytes) {
    for (;;) {
        const ssize_t rc =
            libssh2_sftp_write(file, reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (rc > 0 || (rc < 0 && rc != LIBSSH2_ERROR_EAGAIN)) {
            after(rc);
            return rc;
        }
        // EAGAIN: libssh2 waits for the socket. 0: a write request went out
        // only in part, as far as the channel's window allowed (dropbear's
        // window of 24,576 bytes is smaller than one request), and nothing
        // was accepted yet: the same bytes go in again once the server has
        // made room. Either way the socket is waited for when libssh2 says
        // it is blocked, else the call is repeated at once.
        if (rc == 0 && libssh2_session_block_directions(session.get()) == 0) {
            continue;
        }
        if (!io->wait()) {
            after(LIBSSH2_ERROR_TIMEOUT);
            return LIBSSH2_ERROR_TIMEOUT;
        }
    }
}

WriteEnd SftpSession::Parts::finish_writing(LIBSSH2_SFTP_HANDLE* file,
                                            std::span<const std::byte> rest) {
    WriteEnd result;
    std::size_t done = 0;
    ssize_t written = 0;
    // Every write request goes out whole (the window takes them all), then
    // the size query behind them; only then are the answers awaited.
    while (done < rest.size()) {
        written = libssh2_sftp_write(file, reinterpret_cast<const char*>(rest.data() + done),
                                     rest.size() - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
        } else if (written == LIBSSH2_ERROR_EAGAIN && !io->sending()) {
            break;  // all sent, the answers pending
        } else if (written < 0 && written != LIBSSH2_ERROR_EAGAIN) {
            break;
        } else if (libssh2_session_block_directions(session.get()) != 0 && !io->wait()) {
            written = LIBSSH2_ERROR_TIMEOUT;
            break;
        }
    }
    after(written);
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    auto stat_step = [&] { return libssh2_sftp_fstat_ex(file, &attributes, 0); };
    int stated = LIBSSH2_ERROR_EAGAIN;
    if (!lost) {
        stated = io->issue(stat_step);
        after(stated);
    }
    while (!lost && done < rest.size() && (written >= 0 || written == LIBSSH2_ERROR_EAGAIN)) {
        written = write_some(file, rest.subspan(done));
        if (written > 0) {
            done += static_cast<std::size_t>(written);
        }
    }
    if (!lost && stated == LIBSSH2_ERROR_EAGAIN) {
        stated = run(stat_step);
    }
    if (done < rest.size()) {
        result.write_failure =
            written < 0 && written != LIBSSH2_ERROR_EAGAIN
                ? failed(written)
                : lost.value_or(Failure{Failure::Kind::connection_lost, "SFTP session closed"});
    }
    if (stated == 0) {
        result.attributes = attributes;
    }
    return result;
}

void SftpSession::Parts::end(bool goodbye) {
    if (!session) {
        socket.reset();
        return;
    }
    if (!goodbye || lost) {
        io->cut();
    } else {
        io->set_limit(std::min(io->limit(), kGoodbyeLimit));
    }
    settle();
    if (sftp) {
        // Frees the SFTP channel whatever the answer (on a cut connection at once).
        finish([&] { return libssh2_sftp_shutdown(sftp.get()); });
        (void)sftp.release();
    }
    if (goodbye && !lost) {
        // Without it the server sees the connection simply end, and some
        // log that as an error ("Connection reset by peer").
        if (run([&] {
                return libssh2_session_disconnect_ex(session.get(), SSH_DISCONNECT_BY_APPLICATION,
                                                     "disconnected by user", "");
            }) == 0) {
            io->close_gently();
        }
    }
    io->cut();
    // On the cut connection nothing is left to wait for.
    finish([&] { return libssh2_session_free(session.get()); });
    (void)session.release();
    io.reset();
    socket.reset();
}

SftpSession::SftpSession(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
SftpSession::SftpSession(SftpSession&&) noexcept = default;
SftpSession& SftpSession::operator=(SftpSession&&) noexcept = default;
SftpSession::~SftpSession() = default;

SessionTraits SftpSession::traits() const {
    return SessionTraits{.logs_store_errors = false, .closes_before_completion = false};
}

void SftpSession::ensure_remote_dirs(const std::vector<std::string>& chain) {
    if (!parts_ || !parts_->sftp) {
        return;
    }
    // An existing folder is the usual case and simply fails. Each folder is
    // asked for once per run, whatever the answer: asking again for the next
    // file would get the same one. The close of the file before may still be
    // awaited: its answer is read with these or with the next open.
    for (const std::string& folder : chain) {
        if (!parts_->folders.first_sight(folder)) {
            continue;
        }
        parts_->run([&] {
            return libssh2_sftp_mkdir_ex(parts_->sftp.get(), folder.data(),
                                         static_cast<unsigned int>(folder.size()), 0755);
        });
    }
}

std::expected<void, Failure> SftpSession::store_file(const std::string& remote_path,
                                                     LocalFile& file) {
    if (!parts_ || !parts_->sftp) {
        return std::unexpected(Failure{Failure::Kind::connection_lost, "SFTP session closed"});
    }
    Parts& parts = *parts_;
    parts.stored_attributes.reset();
    LIBSSH2_SFTP* sftp = parts.sftp.get();
    auto opened = parts.open_for_writing(remote_path);
    if (!opened) {
        return std::unexpected(parts.explained(std::move(opened.error())));
    }
    SftpHandlePtr remote = std::move(*opened);

    std::vector<std::byte>& buffer = parts.buffer;
    if (buffer.size() != kStreamBuffer) {
        buffer.resize(kStreamBuffer);
    }
    // Bytes [begin, end) are not yet accepted by the server. libssh2 may
    // already have sent part of them, so they are handed back unchanged, at
    // the front of each call. Once the whole rest of the file is in the
    // buffer and fits the channel's window, it goes out together with the
    // size query.
    std::size_t begin = 0;
    std::size_t end = 0;
    bool at_end_of_file = false;
    // Why the file ends before its last byte (a stop request, a local read
    // error). Bytes handed to libssh2 but not yet accepted may be partly on
    // the wire (a request cut short by the window or a full socket): they go
    // out first, or the close would land inside that request and the server
    // would wait for the rest of it. The writes still in flight are then
    // left to their fate.
    std::optional<Failure> abandoned;
    for (;;) {
        if (!abandoned && parts.stop.stop_requested()) {
            abandoned = cancelled_failure();
        }
        if (abandoned && begin == end) {
            parts.close_later(std::move(remote));
            return std::unexpected(std::move(*abandoned));
        }
        if (!abandoned && !at_end_of_file && end - begin < kRefillBelow) {
            std::memmove(buffer.data(), buffer.data() + begin, end - begin);
            end -= begin;
            begin = 0;
            std::span<std::byte> free_space(buffer.data() + end, buffer.size() - end);
            auto got = file.read(free_space);
            if (!got) {
                abandoned = std::move(got.error());
                continue;
            }
            end += *got;
            at_end_of_file = *got < free_space.size();
        }
        if (!abandoned && (begin == end || (at_end_of_file && window_takes(sftp, end - begin)))) {
            break;
        }
        const ssize_t accepted =
            parts.write_some(remote.get(), std::span(buffer.data() + begin, end - begin));
        if (accepted < 0) {
            // libssh2 has dropped the file's other requests: the close follows.
            Failure failure = parts.failed(accepted);
            parts.close_now(std::move(remote));
            return std::unexpected(parts.explained_write(std::move(failure), remote_path));
        }
        begin += static_cast<std::size_t>(accepted);
    }

    std::optional<LIBSSH2_SFTP_ATTRIBUTES> attributes;
    if (begin != end) {
        WriteEnd finished =
            parts.finish_writing(remote.get(), std::span(buffer.data() + begin, end - begin));
        if (finished.write_failure) {
            parts.close_now(std::move(remote));
            return std::unexpected(
                parts.explained_write(parts.note(*finished.write_failure), remote_path));
        }
        attributes = finished.attributes;
    } else {
        // Every byte is accepted (or the file is empty): the size query
        // waits for its answer alone.
        LIBSSH2_SFTP_ATTRIBUTES asked{};
        if (parts.run([&] { return libssh2_sftp_fstat_ex(remote.get(), &asked, 0); }) == 0) {
            attributes = asked;
        }
    }
    // The close goes out now; its answer is read with the next request.
    parts.close_later(std::move(remote));
    std::optional<RemoteAttributes> stored;
    if (attributes) {
        stored.emplace();
        if ((attributes->flags & LIBSSH2_SFTP_ATTR_SIZE) != 0) {
            stored->size = attributes->filesize;
        }
    }
    parts.stored_attributes.emplace(remote_path, stored);
    return {};
}

std::optional<std::string> SftpSession::check_stored_size(const std::string& remote_path,
                                                          const std::string& name,
                                                          std::uint64_t local_size) {
    std::optional<RemoteAttributes> attributes;
    if (parts_ && parts_->stored_attributes && parts_->stored_attributes->first == remote_path) {
        attributes = std::exchange(parts_->stored_attributes, std::nullopt)->second;
    } else if (auto asked = query_remote_attributes(remote_path)) {
        attributes = *asked;
    }
    if (!attributes || attributes->size == local_size) {
        return std::nullopt;
    }
    return sftp_size_mismatch_line(name, local_size, attributes->size);
}

std::string sftp_size_mismatch_line(const std::string& name, std::uint64_t local_size,
                                    std::optional<std::uint64_t> remote_size) {
    const std::string remote =
        remote_size ? fmt::format("Some({})", *remote_size) : std::string("None");
    return fmt::format("Size mismatch for {}: local={} remote={}", name, local_size, remote);
}

std::expected<void, Failure> SftpSession::remove_file(const std::string& remote_path) {
    if (!parts_ || !parts_->sftp) {
        return std::unexpected(Failure{Failure::Kind::connection_lost, "SFTP session closed"});
    }
    const int rc = parts_->run([&] {
        return libssh2_sftp_unlink_ex(parts_->sftp.get(), remote_path.data(),
                                      static_cast<unsigned int>(remote_path.size()));
    });
    if (rc != 0) {
        Failure failure = parts_->failed(rc);
        if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL) {
            failure.text +=
                fmt::format(" ({})", sftp_status_text(libssh2_sftp_last_error(parts_->sftp.get())));
        }
        return std::unexpected(std::move(failure));
    }
    return {};
}

void SftpSession::close_session() {
    if (parts_) {
        parts_->end(true);
    }
}

std::optional<Failure> SftpSession::connection_loss() const {
    if (!parts_ || !parts_->session) {
        return Failure{Failure::Kind::connection_lost, "SFTP session closed"};
    }
    return parts_->lost;
}

namespace {

RemoteEntry entry_from(std::string name, const LIBSSH2_SFTP_ATTRIBUTES& attributes) {
    RemoteEntry entry{std::move(name), RemoteEntry::Type::unknown, {}, {}};
    if ((attributes.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) != 0) {
        entry.type = LIBSSH2_SFTP_S_ISREG(attributes.permissions)   ? RemoteEntry::Type::file
                     : LIBSSH2_SFTP_S_ISDIR(attributes.permissions) ? RemoteEntry::Type::folder
                                                                    : RemoteEntry::Type::other;
    }
    if ((attributes.flags & LIBSSH2_SFTP_ATTR_SIZE) != 0) {
        entry.size = attributes.filesize;
    }
    if ((attributes.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) != 0) {
        entry.mtime = static_cast<std::int64_t>(attributes.mtime);
    }
    return entry;
}

}  // namespace

std::expected<std::vector<RemoteEntry>, Failure> SftpSession::list_remote_folder(
    const std::string& folder) {
    if (!parts_ || !parts_->sftp) {
        return std::unexpected(Failure{Failure::Kind::connection_lost, "SFTP session closed"});
    }
    Parts& parts = *parts_;
    SftpHandlePtr handle;
    const int rc = parts.run([&] {
        handle.reset(libssh2_sftp_open_ex(parts.sftp.get(), folder.data(),
                                          static_cast<unsigned int>(folder.size()), 0, 0,
                                          LIBSSH2_SFTP_OPENDIR));
        return handle != nullptr ? 0 : libssh2_session_last_errno(parts.session.get());
    });
    if (!handle) {
        if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL &&
            libssh2_sftp_last_error(parts.sftp.get()) == LIBSSH2_FX_NO_SUCH_FILE) {
            return std::vector<RemoteEntry>{};
        }
        return std::unexpected(parts.failed(rc));
    }
    std::vector<RemoteEntry> entries;
    std::size_t listed_bytes = 0;
    char name[1024];
    std::optional<Failure> failure;
    for (;;) {
        LIBSSH2_SFTP_ATTRIBUTES attributes{};
        const int got = parts.run([&] {
            return libssh2_sftp_readdir_ex(handle.get(), name, sizeof name, nullptr, 0,
                                           &attributes);
        });
        if (got == 0) {
            break;
        }
        if (got < 0) {
            failure = parts.failed(got);
            break;
        }
        listed_bytes += static_cast<std::size_t>(got) + sizeof attributes;
        if (listed_bytes > kMaxListingBytes) {
            failure = Failure{Failure::Kind::invalid_reply, "the folder listing is too long"};
            break;
        }
        std::string entry_name(name, static_cast<std::size_t>(got));
        if (entry_name == "." || entry_name == ".." || entry_name.find('/') != std::string::npos) {
            continue;
        }
        entries.push_back(entry_from(std::move(entry_name), attributes));
    }
    parts.close_now(std::move(handle));
    if (failure) {
        return std::unexpected(std::move(*failure));
    }
    return entries;
}

std::expected<RemoteEntry, Failure> SftpSession::remote_file_facts(const std::string& path) {
    if (!parts_ || !parts_->sftp) {
        return std::unexpected(Failure{Failure::Kind::connection_lost, "SFTP session closed"});
    }
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    const int rc = parts_->run([&] {
        return libssh2_sftp_stat_ex(parts_->sftp.get(), path.data(),
                                    static_cast<unsigned int>(path.size()), LIBSSH2_SFTP_STAT,
                                    &attributes);
    });
    if (rc != 0) {
        Failure failure = parts_->failed(rc);
        if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL) {
            failure.kind = Failure::Kind::refused;
        }
        return std::unexpected(std::move(failure));
    }
    return entry_from(path.substr(path.rfind('/') + 1), attributes);
}

void SftpSession::follow_stop(orvane::StopToken stop) {
    parts_->stop = std::move(stop);
}

bool SftpSession::idle_connection_intact() const {
    if (parts_->lost || parts_->socket.get() < 0) {
        return false;
    }
    pollfd watched{parts_->socket.get(), POLLIN, 0};
    return ::poll(&watched, 1, 0) == 0;
}

std::expected<bool, Failure> SftpSession::probe_folder(const std::string& path) {
    auto attributes = query_remote_attributes(path);
    if (attributes || attributes.error().kind == Failure::Kind::not_found) {
        return attributes.has_value();
    }
    return std::unexpected(Failure{Failure::Kind::refused, std::move(attributes.error().text),
                                   attributes.error().error_kind()});
}

std::expected<RemoteAttributes, Failure> SftpSession::query_remote_attributes(
    const std::string& path) {
    if (!parts_ || !parts_->sftp) {
        return std::unexpected(Failure{Failure::Kind::connection_lost, "SFTP session closed"});
    }
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    const int rc = parts_->run([&] {
        return libssh2_sftp_stat_ex(parts_->sftp.get(), path.data(),
                                    static_cast<unsigned int>(path.size()), LIBSSH2_SFTP_STAT,
                                    &attributes);
    });
    if (rc != 0) {
        Failure failure = parts_->failed(rc);
        if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL) {
            const unsigned long status = libssh2_sftp_last_error(parts_->sftp.get());
            if (status == LIBSSH2_FX_NO_SUCH_FILE) {
                failure.kind = Failure::Kind::not_found;
            }
            failure.cause = sftp_status_cause(status);
            failure.text += fmt::format(" ({})", sftp_status_text(status));
        }
        return std::unexpected(std::move(failure));
    }
    RemoteAttributes result;
    if ((attributes.flags & LIBSSH2_SFTP_ATTR_SIZE) != 0) {
        result.size = attributes.filesize;
    }
    return result;
}

namespace {

// Opens the session of `parts` up to and including the login.
std::expected<void, Failure> log_in(SftpSession::Parts& parts, const SessionLogin& login,
                                    const SftpOptions& options) {
    LIBSSH2_SESSION* session = parts.session.get();
    SshIo& io = *parts.io;
    if (auto methods = recorded_host_key_methods(session, login.host, login.port)) {
        libssh2_session_method_pref(session, LIBSSH2_METHOD_HOSTKEY, methods->c_str());
    }
    // Only ciphers and MACs without known weaknesses: libssh2 would otherwise
    // fall back to CBC modes, arcfour, 3DES or HMAC-MD5 for a server that
    // offers nothing better. The first of each list is the one libssh2 1.10
    // prefers by itself (and the fastest of these with it).
    for (const auto& [method, names] : kSafeMethods) {
        libssh2_session_method_pref(session, method, names);
    }
    {
        // The whole handshake has a limit of its own, so a server that
        // trickles or floods lines before its banner cannot hold the job.
        SshIo::Deadline deadline(io, SshIo::Clock::now() + options.handshake_limit);
        const int handshake =
            io.complete([&] { return libssh2_session_handshake(session, parts.socket.get()); });
        if (handshake != 0 && deadline.passed()) {
            return std::unexpected(Failure{
                Failure::Kind::timeout,
                fmt::format("Handshake SSH fallito: [Session({})] the handshake did not finish "
                            "within {} ms",
                            LIBSSH2_ERROR_TIMEOUT, options.handshake_limit.count())});
        }
        if (handshake != 0) {
            return std::unexpected(
                opening_failure(session, handshake).prefixed("Handshake SSH fallito: "));
        }
    }
    std::optional<HostKeyDetails> decision;
    if (auto verified =
            verify_host_key(session, login.host, login.port, login.accept_new_host_key, &decision);
        !verified) {
        Failure failure = std::move(verified.error());
        if (decision) {
            failure =
                with_report(std::move(failure), ConnectionReport{.host_key = std::move(decision)});
        }
        return std::unexpected(std::move(failure));
    }
    if (int rc = io.complete([&] {
            return libssh2_userauth_password_ex(
                session, login.username.data(), static_cast<unsigned int>(login.username.size()),
                login.password.data(), static_cast<unsigned int>(login.password.size()), nullptr);
        });
        rc != 0) {
        Failure failure = opening_failure(session, rc).prefixed("Autenticazione fallita: ");
        if (failure.kind != Failure::Kind::timeout &&
            failure.kind != Failure::Kind::connection_lost) {
            failure.kind = Failure::Kind::auth_refused;  // e.g. no password method offered
        }
        if (rc == LIBSSH2_ERROR_AUTHENTICATION_FAILED) {
            failure.cause = ErrorKind::wrong_password;
        }
        return std::unexpected(std::move(failure));
    }
    if (libssh2_userauth_authenticated(session) == 0) {
        return std::unexpected(Failure{Failure::Kind::auth_refused, "Autenticazione SFTP fallita"});
    }
    return {};
}

std::expected<SftpSession, Failure> open_session_steps(const SessionLogin& login,
                                                       const SftpOptions& options) {
    auto connected = connect_ssh_socket(login.host, login.port, options.stop);
    if (!connected) {
        return std::unexpected(connected.error());
    }
    // libssh2 would skip an FTP greeting as lines before a banner and wait
    // for one until its time limit; the user is told at once instead.
    if (peek_first_line(connected->get(), options.greeting_limit, options.stop) ==
        ServerSpeaks::ftp) {
        return std::unexpected(with_report(Failure{Failure::Kind::invalid_reply, kSpeaksFtpNotSftp},
                                           ConnectionReport{.wrong_protocol = ServerSpeaks::ftp}));
    }
    auto parts = std::make_unique<SftpSession::Parts>();
    parts->socket = std::move(*connected);
    parts->stop = options.stop;
    // A stop request cuts the connection: the handshake and login waits end
    // at once (the caller tells the cancel from the failure).
    ShutdownOnStop cut(options.stop, ShutdownSocket{parts->socket.get()});

    if (int rc = init_libssh2_once(); rc != 0) {
        return std::unexpected(
            Failure{Failure::Kind::internal,
                    fmt::format("Errore sessione SSH: {}", ssh_error_text(nullptr, rc))});
    }
    parts->session.reset(libssh2_session_init());
    if (parts->session == nullptr) {
        return std::unexpected(
            ssh_failure(nullptr, LIBSSH2_ERROR_ALLOC).prefixed("Errore sessione SSH: "));
    }
    LIBSSH2_SESSION* session = parts->session.get();
    parts->io.emplace(session, parts->socket.get(), options.wait_limit);
    if (auto logged_in = log_in(*parts, login, options); !logged_in) {
        return std::unexpected(std::move(logged_in.error()));
    }
    if (int rc = parts->io->complete([&] {
            parts->sftp.reset(libssh2_sftp_init(session));
            return parts->sftp != nullptr ? 0 : libssh2_session_last_errno(session);
        });
        rc != 0) {
        return std::unexpected(opening_failure(session, rc).prefixed("Errore SFTP: "));
    }
    parts->io->set_limit(options.open_wait_limit());
    return SftpSession(std::move(parts));
}

}  // namespace

std::expected<SftpSession, Failure> open_sftp_session(const SessionLogin& login,
                                                      const SftpOptions& options) {
    return open_session_steps(login, options);
}

}  // namespace orvane::transfer
