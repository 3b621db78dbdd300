#include "transfer/sftp/sftp_session.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>

#include "common/cancelled.hpp"
#include "transfer/net/protocol_sniff.hpp"
#include "transfer/net/shutdown_on_stop.hpp"
#include "transfer/sftp/remote_folder_cache.hpp"
#include "transfer/sftp/sftp_connect.hpp"
#include "transfer/sftp/sftp_handles.hpp"
#include "transfer/sftp/sftp_known_hosts.hpp"
#include "transfer/sftp/sftp_link.hpp"
#include "transfer/sftp/sftp_pipeline.hpp"

namespace orvane::transfer {

using namespace sftp;

namespace {

// Each write call is handed at least this much (unless the file ends sooner),
// so libssh2 keeps many write requests in flight; the buffer is topped up from
// the file whenever the unsent rest drops below half of it.
constexpr std::size_t kStreamBuffer = std::size_t{4} << 20;

constexpr const char* kSafeCiphers = "aes128-ctr,aes192-ctr,aes256-ctr";
constexpr const char* kSafeMacs = "hmac-sha2-256,hmac-sha2-512,hmac-sha1";
constexpr std::pair<int, const char*> kSafeMethods[] = {
    {LIBSSH2_METHOD_CRYPT_CS, kSafeCiphers},
    {LIBSSH2_METHOD_CRYPT_SC, kSafeCiphers},
    {LIBSSH2_METHOD_MAC_CS, kSafeMacs},
    {LIBSSH2_METHOD_MAC_SC, kSafeMacs},
};
constexpr std::size_t kRefillBelow = kStreamBuffer / 2;

// Shuts `fd` down unless disarmed before `limit` has passed: a blocking
// libssh2 call waiting on it then fails at once.
class SocketWatchdog {
  public:
    SocketWatchdog(int fd, std::chrono::milliseconds limit)
        : thread_([this, fd, deadline = std::chrono::steady_clock::now() + limit] {
              std::unique_lock lock(mutex_);
              if (!woken_.wait_until(lock, deadline, [this] { return disarmed_; })) {
                  ::shutdown(fd, SHUT_RDWR);
                  fired_ = true;
              }
          }) {}
    SocketWatchdog(const SocketWatchdog&) = delete;
    SocketWatchdog& operator=(const SocketWatchdog&) = delete;
    ~SocketWatchdog() { disarm(); }

    // Stops the watch; true when the socket had already been shut down.
    bool disarm() {
        {
            std::lock_guard lock(mutex_);
            disarmed_ = true;
        }
        woken_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
        return fired_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable woken_;
    bool disarmed_ = false;
    bool fired_ = false;
    std::thread thread_;  // last: starts once the members above exist
};

}  // namespace

// Declared in the order they are set up, so that they are released in reverse:
// the open file, SFTP, the session, and last the socket.
struct SftpSession::Parts {
    UniqueFd socket;
    SessionPtr session;
    SftpPtr sftp;
    SftpHandlePtr open_file;
    std::vector<std::byte> buffer;
    // After sftp, so that it is gone before SFTP is shut down.
    std::optional<SftpPipeline> pipeline;
    RemoteFolderCache folders;
    // The file stored last and its attributes, asked before it was closed
    // (nothing when the server could not tell).
    std::optional<std::pair<std::string, std::optional<RemoteAttributes>>> stored_attributes;
    // Why the connection is gone, once a request failed for that reason.
    std::optional<Failure> lost;
    orvane::StopToken stop;

    // Notes a failed request's code. A request that timed out means the
    // server stopped answering: the connection is cut at once, so every later
    // request (and the goodbye) fails straight away instead of waiting out the
    // limit again.
    void note_failure(int rc) {
        if (rc == LIBSSH2_ERROR_TIMEOUT && socket.get() >= 0) {
            ::shutdown(socket.get(), SHUT_RDWR);
        }
        note(ssh_failure(session.get(), rc));
    }
    void note_failure() {
        if (session) {
            note_failure(libssh2_session_last_errno(session.get()));
        }
    }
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
        pipeline->settle();
        LIBSSH2_SFTP_STATVFS disk{};
        if (libssh2_sftp_statvfs(sftp.get(), remote_path.data(), remote_path.size(), &disk) == 0 &&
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
};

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
    parts_->pipeline->settle();
    // An existing folder is the usual case and simply fails. Each folder is
    // asked for once per run, whatever the answer: asking again for the next
    // file would get the same one.
    for (const std::string& folder : chain) {
        if (!parts_->folders.first_sight(folder)) {
            continue;
        }
        int rc = libssh2_sftp_mkdir_ex(parts_->sftp.get(), folder.data(),
                                       static_cast<unsigned int>(folder.size()), 0755);
        parts_->note_failure(rc);
    }
}

std::expected<void, Failure> SftpSession::store_file(const std::string& remote_path,
                                                     LocalFile& file) {
    if (!parts_ || !parts_->sftp) {
        return std::unexpected(Failure{Failure::Kind::connection_lost, "SFTP session closed"});
    }
    parts_->open_file.reset();
    parts_->stored_attributes.reset();
    LIBSSH2_SESSION* session = parts_->session.get();
    LIBSSH2_SFTP* sftp = parts_->sftp.get();
    SftpPipeline& pipeline = *parts_->pipeline;
    auto opened = pipeline.open_for_writing(sftp, remote_path);
    if (!opened) {
        return std::unexpected(parts_->explained(parts_->note(opened.error())));
    }
    SftpHandlePtr remote = std::move(*opened);

    std::vector<std::byte>& buffer = parts_->buffer;
    if (buffer.size() != kStreamBuffer) {
        buffer.resize(kStreamBuffer);
    }
    // Bytes [begin, end) are not yet accepted by the server. libssh2 may
    // already have sent part of them, so they are handed back unchanged, at
    // the front of each call. Once the whole rest of the file is in the
    // buffer and fits the channel's window, it goes out together with the
    // size query (see sftp_pipeline.hpp).
    std::size_t begin = 0;
    std::size_t end = 0;
    bool at_end_of_file = false;
    bool stopping = false;
    for (;;) {
        // Cancelled: the handle is closed, the writes still in flight are
        // left to their fate. Bytes handed to libssh2 but not yet accepted
        // may be partly on the wire (a packet cut short by a full socket):
        // they go out first, or the close would land inside that packet and
        // the server would wait for the rest of it.
        stopping = stopping || parts_->stop.stop_requested();
        if (stopping && begin == end) {
            pipeline.close_later(std::move(remote));
            return std::unexpected(cancelled_failure());
        }
        if (!stopping && !at_end_of_file && end - begin < kRefillBelow) {
            std::memmove(buffer.data(), buffer.data() + begin, end - begin);
            end -= begin;
            begin = 0;
            std::span<std::byte> free_space(buffer.data() + end, buffer.size() - end);
            auto got = file.read(free_space);
            if (!got) {
                // The read saw the stop request: what is pending goes out first.
                if (got.error().kind == Failure::Kind::cancelled && begin != end) {
                    stopping = true;
                    continue;
                }
                pipeline.close_later(std::move(remote));
                return std::unexpected(std::move(got.error()));
            }
            end += *got;
            at_end_of_file = *got < free_space.size();
        }
        if (!stopping &&
            (begin == end || (at_end_of_file && SftpPipeline::window_takes(sftp, end - begin)))) {
            break;
        }
        ssize_t accepted = libssh2_sftp_write(
            remote.get(), reinterpret_cast<const char*>(buffer.data() + begin), end - begin);
        if (accepted == LIBSSH2_ERROR_EAGAIN) {
            continue;
        }
        if (accepted <= 0) {
            parts_->note_failure(static_cast<int>(accepted));
            return std::unexpected(
                accepted < 0
                    ? parts_->explained_write(ssh_failure(session, static_cast<int>(accepted)),
                                              remote_path)
                    : Failure{Failure::Kind::invalid_reply, "the server accepted no bytes"});
        }
        begin += static_cast<std::size_t>(accepted);
    }

    std::optional<LIBSSH2_SFTP_ATTRIBUTES> attributes;
    if (SftpPipeline::window_takes(sftp, end - begin)) {
        auto finished =
            pipeline.finish_writing(remote.get(), std::span(buffer.data() + begin, end - begin));
        if (finished.write_failure) {
            pipeline.close_later(std::move(remote));
            return std::unexpected(
                parts_->explained_write(parts_->note(*finished.write_failure), remote_path));
        }
        attributes = finished.attributes;
    } else {
        // Every byte is accepted, but the window has no room even for the
        // size query: it waits for its answer alone.
        LIBSSH2_SFTP_ATTRIBUTES asked{};
        if (int rc = libssh2_sftp_fstat_ex(remote.get(), &asked, 0); rc == 0) {
            attributes = asked;
        } else {
            parts_->note_failure(rc);
        }
    }
    // The close goes out now; its answer is read with the next request.
    pipeline.close_later(std::move(remote));
    std::optional<RemoteAttributes> stored;
    if (attributes) {
        stored.emplace();
        if ((attributes->flags & LIBSSH2_SFTP_ATTR_SIZE) != 0) {
            stored->size = attributes->filesize;
        }
    }
    parts_->stored_attributes.emplace(remote_path, stored);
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
    if (parts_) {
        parts_->open_file.reset();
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
    parts_->pipeline->settle();
    int rc = libssh2_sftp_unlink_ex(parts_->sftp.get(), remote_path.data(),
                                    static_cast<unsigned int>(remote_path.size()));
    if (rc != 0) {
        parts_->note_failure(rc);
        Failure failure = ssh_failure(parts_->session.get(), rc);
        if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL) {
            failure.text +=
                fmt::format(" ({})", sftp_status_text(libssh2_sftp_last_error(parts_->sftp.get())));
        }
        return std::unexpected(std::move(failure));
    }
    return {};
}

void SftpSession::close_session() {
    if (!parts_) {
        return;
    }
    // No SSH disconnect message: shutting SFTP down and freeing is enough.
    parts_->pipeline.reset();
    parts_->open_file.reset();
    parts_->sftp.reset();
    parts_->session.reset();
    parts_->socket.reset();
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
    parts_->pipeline->settle();
    SftpHandlePtr handle(libssh2_sftp_open_ex(parts_->sftp.get(), folder.data(),
                                              static_cast<unsigned int>(folder.size()), 0, 0,
                                              LIBSSH2_SFTP_OPENDIR));
    if (!handle) {
        const int rc = libssh2_session_last_errno(parts_->session.get());
        if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL &&
            libssh2_sftp_last_error(parts_->sftp.get()) == LIBSSH2_FX_NO_SUCH_FILE) {
            return std::vector<RemoteEntry>{};
        }
        parts_->note_failure(rc);
        return std::unexpected(ssh_failure(parts_->session.get(), rc));
    }
    std::vector<RemoteEntry> entries;
    std::size_t listed_bytes = 0;
    char name[1024];
    for (;;) {
        LIBSSH2_SFTP_ATTRIBUTES attributes{};
        const int got =
            libssh2_sftp_readdir_ex(handle.get(), name, sizeof name, nullptr, 0, &attributes);
        if (got == 0) {
            break;
        }
        if (got < 0) {
            parts_->note_failure(got);
            return std::unexpected(ssh_failure(parts_->session.get(), got));
        }
        listed_bytes += static_cast<std::size_t>(got) + sizeof attributes;
        if (listed_bytes > kMaxListingBytes) {
            return std::unexpected(
                Failure{Failure::Kind::invalid_reply, "the folder listing is too long"});
        }
        std::string entry_name(name, static_cast<std::size_t>(got));
        if (entry_name == "." || entry_name == ".." || entry_name.find('/') != std::string::npos) {
            continue;
        }
        entries.push_back(entry_from(std::move(entry_name), attributes));
    }
    return entries;
}

std::expected<RemoteEntry, Failure> SftpSession::remote_file_facts(const std::string& path) {
    if (!parts_ || !parts_->sftp) {
        return std::unexpected(Failure{Failure::Kind::connection_lost, "SFTP session closed"});
    }
    parts_->pipeline->settle();
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    const int rc = libssh2_sftp_stat_ex(parts_->sftp.get(), path.data(),
                                        static_cast<unsigned int>(path.size()), LIBSSH2_SFTP_STAT,
                                        &attributes);
    if (rc != 0) {
        parts_->note_failure(rc);
        Failure failure = ssh_failure(parts_->session.get(), rc);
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

std::expected<RemoteAttributes, Failure> SftpSession::query_remote_attributes(
    const std::string& path) {
    if (!parts_ || !parts_->sftp) {
        return std::unexpected(Failure{Failure::Kind::connection_lost, "SFTP session closed"});
    }
    parts_->pipeline->settle();
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    int rc = libssh2_sftp_stat_ex(parts_->sftp.get(), path.data(),
                                  static_cast<unsigned int>(path.size()), LIBSSH2_SFTP_STAT,
                                  &attributes);
    if (rc != 0) {
        parts_->note_failure(rc);
        Failure failure = ssh_failure(parts_->session.get(), rc);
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

std::expected<SshLink, Failure> open_link_steps(const UploadConfig& config,
                                                const SftpOptions& options) {
    auto connected = connect_ssh_socket(config.host, config.port, options.stop);
    if (!connected) {
        return std::unexpected(connected.error());
    }
    // libssh2 would skip an FTP greeting as lines before a banner and wait
    // for one until its time limit; the user is told at once instead.
    if (peek_first_line(connected->get(), options.greeting_limit, options.stop) ==
        ServerSpeaks::ftp) {
        if (options.report != nullptr) {
            options.report->wrong_protocol = ServerSpeaks::ftp;
        }
        return std::unexpected(Failure{Failure::Kind::invalid_reply, kSpeaksFtpNotSftp});
    }
    SshLink parts;
    parts.socket = std::move(*connected);
    // A stop request cuts the connection: the handshake and login waits end
    // at once (the caller tells the cancel from the failure).
    ShutdownOnStop cut(options.stop, ShutdownSocket{parts.socket.get()});

    if (int rc = init_libssh2_once(); rc != 0) {
        return std::unexpected(
            Failure{Failure::Kind::internal,
                    fmt::format("Errore sessione SSH: {}", ssh_error_text(nullptr, rc))});
    }
    parts.session.reset(libssh2_session_init());
    if (parts.session == nullptr) {
        return std::unexpected(
            ssh_failure(nullptr, LIBSSH2_ERROR_ALLOC).prefixed("Errore sessione SSH: "));
    }
    LIBSSH2_SESSION* session = parts.session.get();
    libssh2_session_set_blocking(session, 1);
    libssh2_session_set_timeout(session, static_cast<long>(options.request_timeout.count()));

    if (auto methods = recorded_host_key_methods(session, config.host, config.port)) {
        libssh2_session_method_pref(session, LIBSSH2_METHOD_HOSTKEY, methods->c_str());
    }
    // Only ciphers and MACs without known weaknesses: libssh2 would otherwise
    // fall back to CBC modes, arcfour, 3DES or HMAC-MD5 for a server that
    // offers nothing better. The first of each list is the one libssh2 1.10
    // prefers by itself (and the fastest of these with it).
    for (const auto& [method, names] : kSafeMethods) {
        libssh2_session_method_pref(session, method, names);
    }
    SocketWatchdog watchdog(parts.socket.get(), options.handshake_limit);
    int handshake = libssh2_session_handshake(session, parts.socket.get());
    if (watchdog.disarm()) {
        return std::unexpected(Failure{
            Failure::Kind::timeout,
            fmt::format(
                "Handshake SSH fallito: [Session({})] the handshake did not finish within {} ms",
                LIBSSH2_ERROR_TIMEOUT, options.handshake_limit.count())});
    }
    if (handshake != 0) {
        return std::unexpected(ssh_failure(session, handshake).prefixed("Handshake SSH fallito: "));
    }
    std::optional<HostKeyDetails> decision;
    if (auto verified = verify_host_key(session, config.host, config.port,
                                        config.accept_new_host_key, &decision);
        !verified) {
        if (decision && options.report != nullptr) {
            options.report->host_key = std::move(decision);
        }
        return std::unexpected(std::move(verified.error()));
    }
    if (int rc = libssh2_userauth_password_ex(
            session, config.username.data(), static_cast<unsigned int>(config.username.size()),
            config.password.data(), static_cast<unsigned int>(config.password.size()), nullptr);
        rc != 0) {
        Failure failure = ssh_failure(session, rc).prefixed("Autenticazione fallita: ");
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
    return parts;
}

std::expected<SftpSession, Failure> open_session_steps(const UploadConfig& config,
                                                       const SftpOptions& options) {
    auto link = open_link_steps(config, options);
    if (!link) {
        return std::unexpected(std::move(link.error()));
    }
    auto parts = std::make_unique<SftpSession::Parts>();
    parts->socket = std::move(link->socket);
    parts->session = std::move(link->session);
    parts->stop = options.stop;
    LIBSSH2_SESSION* session = parts->session.get();
    // Shuts the socket down on a stop request while SFTP starts.
    ShutdownOnStop cut(options.stop, ShutdownSocket{parts->socket.get()});
    parts->sftp.reset(libssh2_sftp_init(session));
    if (parts->sftp == nullptr) {
        return std::unexpected(
            ssh_failure(session, libssh2_session_last_errno(session)).prefixed("Errore SFTP: "));
    }
    const auto open_limit = options.after_open_request_timeout.value_or(options.request_timeout);
    libssh2_session_set_timeout(session, static_cast<long>(open_limit.count()));
    parts->pipeline.emplace(session, parts->socket.get(), open_limit);
    return SftpSession(std::move(parts));
}

}  // namespace

std::expected<SshLink, Failure> sftp::open_ssh_link(const UploadConfig& config,
                                                    const SftpOptions& options) {
    auto opened = open_link_steps(config, options);
    if (!opened && options.stop.stop_requested()) {
        return std::unexpected(cancelled_failure());
    }
    return opened;
}

std::expected<SftpSession, Failure> open_sftp_session(const UploadConfig& config,
                                                      const SftpOptions& options) {
    auto opened = open_session_steps(config, options);
    // Whichever wait the stop request cut short, the user asked for the end.
    if (!opened && options.stop.stop_requested()) {
        return std::unexpected(cancelled_failure());
    }
    return opened;
}

}  // namespace orvane::transfer
