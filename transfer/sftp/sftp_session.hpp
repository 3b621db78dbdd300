#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include "common/stop.hpp"

#include "transfer/session/session_login.hpp"
#include "transfer/session/transfer_session.hpp"
#include "transfer/sftp/sftp_options.hpp"

namespace orvane::transfer {

// What an attribute query told about a remote path.
struct RemoteAttributes {
    std::optional<std::uint64_t> size;  // absent when the server left it out
};

// An SSH session with the SFTP subsystem started, used by one thread. Its
// libssh2 calls never block: each wait is on the socket, limited (sftp_io.hpp).
// close_session ends it politely (the SFTP channel closed, then a disconnect
// message); destroying it without that cuts the connection and frees
// everything at once.
class SftpSession final : public TransferSession {
  public:
    struct Parts;
    explicit SftpSession(std::unique_ptr<Parts> parts);
    SftpSession(SftpSession&&) noexcept;
    SftpSession& operator=(SftpSession&&) noexcept;
    ~SftpSession() override;

    SessionTraits traits() const override;
    void ensure_remote_dirs(const std::vector<std::string>& chain) override;
    std::expected<void, Failure> store_file(const std::string& remote_path,
                                            LocalFile& file) override;
    // The size attribute, links followed; no attribute at all gives
    // sftp_size_mismatch_line too.
    std::optional<std::string> check_stored_size(const std::string& remote_path,
                                                 const std::string& name,
                                                 std::uint64_t local_size) override;
    // Unlinks the file (a pending close is collected first).
    std::expected<void, Failure> remove_file(const std::string& remote_path) override;
    // Opens the folder and reads it entry by entry (readdir). A folder the
    // server says does not exist gives an empty listing.
    std::expected<std::vector<RemoteEntry>, Failure> list_remote_folder(
        const std::string& folder) override;
    // stat, links followed.
    std::expected<RemoteEntry, Failure> remote_file_facts(const std::string& path) override;
    // Attributes of `path`, links followed: any at all mean it is there,
    // whatever its kind (a file too); only the server's "no such file" means
    // it is not.
    std::expected<bool, Failure> probe_folder(const std::string& path) override;
    void close_session() override;
    std::optional<Failure> connection_loss() const override;
    void follow_stop(orvane::StopToken stop) override;
    bool idle_connection_intact() const override;

    // Attributes of `path`, links followed. The server's answer that nothing
    // is there fails as not_found; anything else (refused, timed out,
    // connection lost) as the SSH failure it was, its text with the SFTP
    // status when there is one and its cause from that status.
    std::expected<RemoteAttributes, Failure> query_remote_attributes(const std::string& path);

  private:
    std::unique_ptr<Parts> parts_;
};

// Resolves, connects (10 s limit), handshakes, checks the host key against
// ~/.ssh/known_hosts (a key never seen is recorded only with
// `login.accept_new_host_key`), logs in with the password and starts SFTP. The error is
// the text the user sees ("Connessione fallita: ...", "Autenticazione fallita:
// ...", ...) with its kind: unreachable or timeout while connecting, timeout,
// connection_lost or invalid_reply in the handshake, host_key, auth_refused.
std::expected<SftpSession, Failure> open_sftp_session(const SessionLogin& login,
                                                      const SftpOptions& options = {});

// "Size mismatch for {name}: local={local_size} remote=Some({n})", or
// "remote=None" when the server left the size out.
std::string sftp_size_mismatch_line(const std::string& name, std::uint64_t local_size,
                                    std::optional<std::uint64_t> remote_size);

}  // namespace orvane::transfer
