#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include "common/name_charset.hpp"
#include "common/stop.hpp"

#include "transfer/ftp/ftp_reply.hpp"
#include "transfer/local/local_file.hpp"
#include "transfer/session/session_login.hpp"
#include "transfer/session/transfer_session.hpp"

namespace orvane::transfer {

// How an FTP session is opened, beyond what every session is opened with
// (CommonSessionOptions: wait_limit bounds each reply and each data read or
// write, so a server that stops answering fails the step with "Connection
// error: ..."; a stop request also cuts the data connection of a store).
struct FtpOptions : CommonSessionOptions {
    std::chrono::milliseconds connect_limit{15'000};
    // The limit of each wait of the login (USER, PASS) when set; the greeting
    // and every later step keep wait_limit.
    std::optional<std::chrono::milliseconds> login_wait_limit;
    // Sees every command line as it is sent (without CR LF; the password masked).
    std::function<void(std::string_view)> on_command;
    // The character set file names travel in (the request's "charset").
    NameCharset charset = NameCharset::automatic;
};

// An open FTP or FTPS control connection, logged in. Destroying it without
// close_session() drops the connection without a goodbye.
class FtpSession final : public TransferSession {
  public:
    FtpSession(FtpSession&&) noexcept;
    FtpSession& operator=(FtpSession&&) noexcept;
    ~FtpSession() override;

    SessionTraits traits() const override;
    // CWD each folder, MKD it only when CWD fails; then "CWD /".
    void ensure_remote_dirs(const std::vector<std::string>& chain) override;
    // PASV, STOR and the file's bytes streamed over a data connection to the
    // control connection's peer at the port of the 227 reply.
    std::expected<void, Failure> store_file(const std::string& remote_path,
                                            LocalFile& file) override;
    // "SIZE {}": a 213 reply with another size gives ftp_size_mismatch_line.
    // When no CWD or MKD came since the previous check, PASV follows in the
    // same write, for the next file's data connection.
    std::optional<std::string> check_stored_size(const std::string& remote_path,
                                                 const std::string& name,
                                                 std::uint64_t local_size) override;
    // "DELE {}", waiting at most kCleanupReplyLimit for the answer.
    std::expected<void, Failure> remove_file(const std::string& remote_path) override;
    // MLSD when FEAT offers it (asked once per session), else NLST (names
    // only). A refused listing is a folder that does not exist: empty.
    std::expected<std::vector<RemoteEntry>, Failure> list_remote_folder(
        const std::string& folder) override;
    // "SIZE {}" and "MDTM {}".
    std::expected<RemoteEntry, Failure> remote_file_facts(const std::string& path) override;
    // "CWD {}": 250 is there, 550 is not (missing, a file, or not to be
    // entered: FTP does not tell these apart); any other reply is refused.
    std::expected<bool, Failure> probe_folder(const std::string& path) override;
    // "QUIT" (its outcome ignored), then the connection is closed.
    void close_session() override;
    // quit().
    std::optional<Failure> close_telling_loss() override;
    // "QUIT", then the connection is closed. Tells how the connection was
    // lost when it was gone before QUIT or QUIT found it gone: a reply that
    // came just before the server dropped the connection (vsftpd writes
    // "500 OOPS: child died" when its session process is killed) is then
    // known for the dying server's last words, not its answer.
    std::optional<Failure> quit();
    // The control connection once it is closed, reset or timed out.
    std::optional<Failure> connection_loss() const override;

    // "CWD {}": true on 250, false on any other reply or a broken connection.
    bool change_dir(const std::string& path);
    // "CWD {}": the server's reply, whatever its code, or the FTP client's
    // error text when none came (a broken connection, a time limit).
    std::expected<FtpReply, Failure> change_dir_reply(const std::string& path);
    // "MKD {}": the reply is read, its outcome ignored.
    void make_dir(const std::string& path);
    // "SIZE {}": the byte count of a 213 reply, or the FTP client's error text.
    std::expected<std::uint64_t, Failure> file_size(const std::string& remote_path);

    // A request of `stop` also cuts a store's data connection.
    void follow_stop(orvane::StopToken stop) override;
    // Whether the control connection is still open and quiet.
    bool idle_connection_intact() const override;

  private:
    // "SIZE {}", with PASV in the same write when `passive_ahead`.
    std::expected<std::uint64_t, Failure> size_of(const std::string& remote_path,
                                                  bool passive_ahead);
    struct Impl;
    explicit FtpSession(std::unique_ptr<Impl> impl);
    friend std::expected<FtpSession, Failure> open_ftp_session(const SessionLogin&, bool, bool,
                                                               const FtpOptions&);
    std::unique_ptr<Impl> impl_;
};

// Connects to `host`:`port`, reads the 220 greeting, upgrades to TLS when
// `secure` (AUTH TLS, handshake, PBSZ 0, PROT P; a certificate the user
// pinned for `host`:`port` is the only one accepted), logs in, and sends TYPE I
// when `binary_mode`. Errors: "Connessione fallita: {}", "Errore TLS: {}",
// "Upgrade TLS fallito: {}", "Login fallito: {}",
// "Errore impostazione modalità: {}", each "{}" the FTP client's error text.
// Kinds: unreachable when no connection could be made; auth_refused when the
// server refuses USER or PASS; tls for TLS set-up and handshake failures;
// refused for any other refusing reply; timeout, connection_lost and
// invalid_reply as the control connection reports them. A refused
// certificate, or a server that speaks SSH, comes with a ConnectionReport.
std::expected<FtpSession, Failure> open_ftp_session(const SessionLogin& login, bool secure,
                                                    bool binary_mode,
                                                    const FtpOptions& options = {});

// "Size mismatch for {name}: local={local_size} remote={remote_size}".
std::string ftp_size_mismatch_line(const std::string& name, std::uint64_t local_size,
                                   std::uint64_t remote_size);

}  // namespace orvane::transfer
