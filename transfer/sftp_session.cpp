#include "transfer/sftp_session.hpp"

#include <fmt/format.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <span>
#include <thread>
#include <utility>

#include "transfer/sftp_connect.hpp"
#include "transfer/sftp_handles.hpp"
#include "transfer/sftp_known_hosts.hpp"

namespace orvane::transfer {

using namespace sftp;

namespace {

// Each write call is handed at least this much (unless the file ends sooner),
// so libssh2 keeps many write requests in flight; the buffer is topped up from
// the file whenever the unsent rest drops below half of it.
constexpr std::size_t kStreamBuffer = std::size_t{4} << 20;
constexpr std::size_t kRefillBelow = kStreamBuffer / 2;

// The server's status of a failed SFTP request, as a user can read it.
std::string sftp_status_text(unsigned long status) {
    switch (status) {
        case LIBSSH2_FX_NO_SUCH_FILE:
            return "no such file";
        case LIBSSH2_FX_PERMISSION_DENIED:
            return "permission denied";
        case LIBSSH2_FX_FAILURE:
            return "failure";
        case LIBSSH2_FX_NO_SUCH_PATH:
            return "no such path";
        default:
            return fmt::format("SFTP status {}", status);
    }
}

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
    UniqueSocket socket;
    SessionPtr session;
    SftpPtr sftp;
    SftpHandlePtr open_file;
    std::vector<std::byte> buffer;
    // Why the connection is gone, once a request failed for that reason.
    std::optional<std::string> lost;

    // Notes a failed request's code. A request that timed out means the
    // server stopped answering: the connection is cut at once, so every later
    // request (and the goodbye) fails straight away instead of waiting out the
    // limit again.
    void note_failure(int rc) {
        if (rc == LIBSSH2_ERROR_TIMEOUT && socket.get() >= 0) {
            ::shutdown(socket.get(), SHUT_RDWR);
        }
        if (!lost && connection_failed(rc)) {
            lost = ssh_error_text(session.get(), rc);
        }
    }
    void note_failure() {
        if (session) {
            note_failure(libssh2_session_last_errno(session.get()));
        }
    }

    // The codes of a transport that is gone, as opposed to a request the
    // server answered with a refusal (LIBSSH2_ERROR_SFTP_PROTOCOL).
    static bool connection_failed(int rc) {
        switch (rc) {
            case LIBSSH2_ERROR_SOCKET_NONE:
            case LIBSSH2_ERROR_SOCKET_SEND:
            case LIBSSH2_ERROR_SOCKET_RECV:
            case LIBSSH2_ERROR_SOCKET_DISCONNECT:
            case LIBSSH2_ERROR_SOCKET_TIMEOUT:
            case LIBSSH2_ERROR_TIMEOUT:
            case LIBSSH2_ERROR_BAD_SOCKET:
            case LIBSSH2_ERROR_CHANNEL_CLOSED:
            case LIBSSH2_ERROR_CHANNEL_EOF_SENT:
                return true;
            default:
                return false;
        }
    }
};

SftpSession::SftpSession(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
SftpSession::SftpSession(SftpSession&&) noexcept = default;
SftpSession& SftpSession::operator=(SftpSession&&) noexcept = default;
SftpSession::~SftpSession() = default;

SessionTraits SftpSession::traits() const {
    return SessionTraits{
        .logs_store_errors = false,
        .remote_size_as_option = true,
        .closes_before_completion = false,
    };
}

void SftpSession::ensure_remote_dirs(const std::vector<std::string>& chain) {
    if (!parts_ || !parts_->sftp) {
        return;
    }
    // An existing folder is the usual case and simply fails.
    for (const std::string& folder : chain) {
        int rc = libssh2_sftp_mkdir_ex(parts_->sftp.get(), folder.data(),
                                       static_cast<unsigned int>(folder.size()), 0755);
        parts_->note_failure(rc);
    }
}

std::expected<void, StoreFailure> SftpSession::store_file(const std::string& remote_path,
                                                          LocalFile& file) {
    auto remote_failure = [](std::string text) {
        return std::unexpected(StoreFailure{StoreFailure::Cause::remote, std::move(text)});
    };
    if (!parts_ || !parts_->sftp) {
        return remote_failure("SFTP session closed");
    }
    parts_->open_file.reset();
    LIBSSH2_SESSION* session = parts_->session.get();
    SftpHandlePtr remote(libssh2_sftp_open_ex(
        parts_->sftp.get(), remote_path.data(), static_cast<unsigned int>(remote_path.size()),
        LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC, 0644, LIBSSH2_SFTP_OPENFILE));
    if (remote == nullptr) {
        parts_->note_failure();
        return remote_failure(last_ssh_error_text(session));
    }

    std::vector<std::byte>& buffer = parts_->buffer;
    if (buffer.size() != kStreamBuffer) {
        buffer.resize(kStreamBuffer);
    }
    // Bytes [begin, end) are not yet accepted by the server. libssh2 may
    // already have sent part of them, so they are handed back unchanged, at
    // the front of each call.
    std::size_t begin = 0;
    std::size_t end = 0;
    bool at_end_of_file = false;
    for (;;) {
        if (!at_end_of_file && end - begin < kRefillBelow) {
            std::memmove(buffer.data(), buffer.data() + begin, end - begin);
            end -= begin;
            begin = 0;
            std::span<std::byte> free_space(buffer.data() + end, buffer.size() - end);
            auto got = file.read(free_space);
            if (!got) {
                return std::unexpected(
                    StoreFailure{StoreFailure::Cause::local_read, std::move(got.error())});
            }
            end += *got;
            at_end_of_file = *got < free_space.size();
        }
        if (begin == end) {
            break;
        }
        ssize_t accepted = libssh2_sftp_write(
            remote.get(), reinterpret_cast<const char*>(buffer.data() + begin), end - begin);
        if (accepted == LIBSSH2_ERROR_EAGAIN) {
            continue;
        }
        if (accepted <= 0) {
            parts_->note_failure(static_cast<int>(accepted));
            std::string text = accepted < 0 ? ssh_error_text(session, static_cast<int>(accepted))
                                            : std::string("the server accepted no bytes");
            return remote_failure(std::move(text));
        }
        begin += static_cast<std::size_t>(accepted);
    }
    // Kept open: the size is asked while the file is still open.
    parts_->open_file = std::move(remote);
    return {};
}

RemoteSize SftpSession::remote_file_size(const std::string& remote_path) {
    auto attributes = query_remote_attributes(remote_path);
    if (parts_) {
        parts_->open_file.reset();
    }
    if (!attributes) {
        return RemoteSize{RemoteSize::Kind::query_failed};
    }
    if (!attributes->size) {
        return RemoteSize{RemoteSize::Kind::none};
    }
    return RemoteSize{RemoteSize::Kind::size, *attributes->size};
}

void SftpSession::close_session() {
    if (!parts_) {
        return;
    }
    // No SSH disconnect message: shutting SFTP down and freeing is enough.
    parts_->open_file.reset();
    parts_->sftp.reset();
    parts_->session.reset();
    parts_->socket.reset();
}

std::optional<std::string> SftpSession::lost_connection() const {
    if (!parts_ || !parts_->session) {
        return std::string("SFTP session closed");
    }
    return parts_->lost;
}

void SftpSession::set_request_timeout(std::chrono::milliseconds limit) {
    if (parts_ && parts_->session) {
        libssh2_session_set_timeout(parts_->session.get(), static_cast<long>(limit.count()));
    }
}

std::expected<RemoteAttributes, RemoteQueryFailure> SftpSession::query_remote_attributes(
    const std::string& path) {
    if (!parts_ || !parts_->sftp) {
        return std::unexpected(
            RemoteQueryFailure{RemoteQueryFailure::Kind::other, "SFTP session closed"});
    }
    LIBSSH2_SFTP_ATTRIBUTES attributes{};
    int rc = libssh2_sftp_stat_ex(parts_->sftp.get(), path.data(),
                                  static_cast<unsigned int>(path.size()), LIBSSH2_SFTP_STAT,
                                  &attributes);
    if (rc != 0) {
        parts_->note_failure(rc);
        RemoteQueryFailure failure{RemoteQueryFailure::Kind::other,
                                   ssh_error_text(parts_->session.get(), rc)};
        if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL) {
            const unsigned long status = libssh2_sftp_last_error(parts_->sftp.get());
            if (status == LIBSSH2_FX_NO_SUCH_FILE) {
                failure.kind = RemoteQueryFailure::Kind::no_such_file;
            }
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

std::expected<SftpSession, std::string> open_sftp_session(const UploadConfig& config,
                                                          const SftpOptions& options) {
    auto connected = connect_ssh_socket(config.host, config.port);
    if (!connected) {
        return std::unexpected(connected.error());
    }
    auto parts = std::make_unique<SftpSession::Parts>();
    parts->socket = std::move(*connected);

    if (int rc = init_libssh2_once(); rc != 0) {
        return std::unexpected(fmt::format("Errore sessione SSH: {}", ssh_error_text(nullptr, rc)));
    }
    parts->session.reset(libssh2_session_init());
    if (parts->session == nullptr) {
        return std::unexpected(
            fmt::format("Errore sessione SSH: {}", ssh_error_text(nullptr, LIBSSH2_ERROR_ALLOC)));
    }
    LIBSSH2_SESSION* session = parts->session.get();
    libssh2_session_set_blocking(session, 1);
    libssh2_session_set_timeout(session, static_cast<long>(options.request_timeout.count()));

    if (auto methods = recorded_host_key_methods(session, config.host, config.port)) {
        libssh2_session_method_pref(session, LIBSSH2_METHOD_HOSTKEY, methods->c_str());
    }
    SocketWatchdog watchdog(parts->socket.get(), options.handshake_limit);
    int handshake = libssh2_session_handshake(session, parts->socket.get());
    if (watchdog.disarm()) {
        return std::unexpected(fmt::format(
            "Handshake SSH fallito: [Session({})] the handshake did not finish within {} ms",
            LIBSSH2_ERROR_TIMEOUT, options.handshake_limit.count()));
    }
    if (handshake != 0) {
        return std::unexpected(
            fmt::format("Handshake SSH fallito: {}", ssh_error_text(session, handshake)));
    }
    if (auto verified = verify_host_key(session, config.host, config.port); !verified) {
        return std::unexpected(verified.error());
    }
    if (int rc = libssh2_userauth_password_ex(
            session, config.username.data(), static_cast<unsigned int>(config.username.size()),
            config.password.data(), static_cast<unsigned int>(config.password.size()), nullptr);
        rc != 0) {
        return std::unexpected(
            fmt::format("Autenticazione fallita: {}", ssh_error_text(session, rc)));
    }
    if (libssh2_userauth_authenticated(session) == 0) {
        return std::unexpected(std::string("Autenticazione SFTP fallita"));
    }
    parts->sftp.reset(libssh2_sftp_init(session));
    if (parts->sftp == nullptr) {
        return std::unexpected(fmt::format("Errore SFTP: {}", last_ssh_error_text(session)));
    }
    return SftpSession(std::move(parts));
}

}  // namespace orvane::transfer
