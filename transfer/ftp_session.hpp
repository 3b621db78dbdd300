#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "transfer/ftp_reply.hpp"
#include "transfer/local_file.hpp"
#include "transfer/transfer_session.hpp"
#include "transfer/upload_config.hpp"

namespace orvane::transfer {

struct FtpOptions {
    // Every network wait is bounded, so a server that stops answering fails
    // the step ("Connection error: ...") instead of hanging the job.
    std::chrono::milliseconds connect_limit{15'000};
    std::chrono::milliseconds wait_limit{60'000};  // each reply, each data read or write
    // Sees every command line as it is sent (without CR LF; the password masked).
    std::function<void(std::string_view)> on_command;
};

// An open FTP or FTPS control connection, logged in. Destroying it without
// quit() drops the connection without a goodbye.
class FtpSession {
  public:
    FtpSession(FtpSession&&) noexcept;
    FtpSession& operator=(FtpSession&&) noexcept;
    ~FtpSession();

    // "CWD {}": true on 250, false on any other reply or a broken connection.
    bool change_dir(const std::string& path);
    // "CWD {}": the server's reply, whatever its code, or the FTP client's
    // error text when none came (a broken connection, a time limit).
    std::expected<FtpReply, std::string> change_dir_reply(const std::string& path);
    // "MKD {}": the reply is read, its outcome ignored.
    void make_dir(const std::string& path);
    // PASV, STOR and the file's bytes streamed over a data connection to the
    // control connection's peer at the port of the 227 reply.
    std::expected<void, StoreFailure> store_file(const std::string& remote_path, LocalFile& file);
    // "SIZE {}": the byte count of a 213 reply, or the FTP client's error text.
    std::expected<std::uint64_t, std::string> file_size(const std::string& remote_path);
    // "QUIT" (its outcome ignored), then the connection is closed.
    void quit();
    // Why the control connection is unusable, once it is: it failed or timed out.
    std::optional<std::string> lost_connection() const;
    // Replaces the limit of every later wait (tests shorten it for the step meant to stall).
    void set_wait_limit(std::chrono::milliseconds limit);

  private:
    struct Impl;
    explicit FtpSession(std::unique_ptr<Impl> impl);
    friend std::expected<FtpSession, std::string> open_ftp_session(const UploadConfig&, bool, bool,
                                                                   const FtpOptions&);
    std::unique_ptr<Impl> impl_;
};

// Connects to `host`:`port`, reads the 220 greeting, upgrades to TLS when
// `secure` (AUTH TLS, handshake, PBSZ 0, PROT P), logs in, and sends TYPE I
// when `binary_mode`. Errors: "Connessione fallita: {}", "Errore TLS: {}",
// "Upgrade TLS fallito: {}", "Login fallito: {}",
// "Errore impostazione modalità: {}", each "{}" the FTP client's error text.
std::expected<FtpSession, std::string> open_ftp_session(const UploadConfig& config, bool secure,
                                                        bool binary_mode,
                                                        const FtpOptions& options = {});

// The FTP / FTPS side of the folder transfer loop.
class FtpTransferSession : public TransferSession {
  public:
    explicit FtpTransferSession(FtpSession session) : session_(std::move(session)) {}

    SessionTraits traits() const override;
    // CWD each folder, MKD it only when CWD fails; then "CWD /".
    void ensure_remote_dirs(const std::vector<std::string>& chain) override;
    std::expected<void, StoreFailure> store_file(const std::string& remote_path,
                                                 LocalFile& file) override;
    RemoteSize remote_file_size(const std::string& remote_path) override;
    void close_session() override;
    std::optional<std::string> lost_connection() const override;

  private:
    FtpSession session_;
};

}  // namespace orvane::transfer
