#pragma once

#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "common/failure.hpp"
#include "common/unique_fd.hpp"
#include "transfer/ftp/ftp_reply.hpp"
#include "transfer/ftp/ftp_stream.hpp"
#include "transfer/ftp/ftp_tls.hpp"
#include "transfer/net/socket.hpp"
#include "transfer/session/session_login.hpp"

namespace orvane::transfer {

// The wait for each reply after a cancel (the answers to ABOR and DELE): a
// cancel must end the job within a second.
inline constexpr Millis kCleanupReplyLimit{400};

// How long a "500 OOPS" reply waits for the connection to close, which tells
// a dying vsftpd session from one that refused and goes on.
inline constexpr Millis kLastWordsWait{200};

// A refusing reply as the user sees it; its cause says what a file-related
// code (RFC 959, 3659) means: no room (452, 552), or a name that may not be
// written (550, 553).
Failure refused(const FtpReply& reply);

// Whether a command argument holds CR, LF or NUL: it would end the command
// early and smuggle in another one.
bool unsafe_argument(std::string_view argument);

// Whether the 1xx go-ahead of a transfer has come.
enum class GoAhead { pending, received };

// The control connection of an FTP session: commands out, replies in. A
// reply that timed out may still arrive and would be taken for the answer to a
// later command, so after any failure of the connection itself every later
// step fails at once with the same failure instead of waiting out the limit
// again. Not movable: the reply reader points into the stream.
class FtpControl {
  public:
    FtpControl(UniqueFd fd, Millis wait_limit,
               std::function<void(std::string_view)> on_command = {});
    FtpControl(const FtpControl&) = delete;
    FtpControl& operator=(const FtpControl&) = delete;

    int fd() const { return stream_.fd(); }
    Millis wait_limit() const { return stream_.wait_limit(); }
    void set_wait_limit(Millis limit) { stream_.set_wait_limit(limit); }
    // Why the connection is unusable, once it is.
    const std::optional<Failure>& broken() const { return broken_; }

    // "VERB" or "VERB argument", CR LF; an unsafe argument is never sent. The
    // command watcher sees "PASS ****" for the password.
    std::expected<void, Failure> send(std::string_view verb,
                                      std::optional<std::string_view> argument = {});
    // `send`, with PASV after the command in the same write: the reply to
    // PASV comes after the command's and is left for take_owed_passive. Any
    // other command sent first reads it and drops it.
    std::expected<void, Failure> send_with_passive(std::string_view verb,
                                                   std::optional<std::string_view> argument);
    // The reply to the PASV of send_with_passive, whatever its code, once the
    // replies before it were read; nothing when no PASV is owed.
    std::expected<std::optional<FtpReply>, Failure> take_owed_passive();
    // Sends a command and reads its reply, which must carry one of `codes`.
    std::expected<FtpReply, Failure> command(std::string_view verb,
                                             std::optional<std::string_view> argument,
                                             std::initializer_list<int> codes);
    // Reads a reply, which must carry one of `codes`; any other is turned
    // into a failure by `refusal`.
    std::expected<FtpReply, Failure> expect(std::initializer_list<int> codes,
                                            Failure (*refusal)(const FtpReply&) = refused);
    // The next reply, whatever its code.
    std::expected<FtpReply, Failure> read_reply();
    // `command` with its reply awaited kCleanupReplyLimit at most.
    std::expected<FtpReply, Failure> cleanup_command(std::string_view verb,
                                                     std::optional<std::string_view> argument,
                                                     std::initializer_list<int> codes);
    // A transfer's 125 or 150 if it has already arrived; never waits, but for
    // kLastWordsWait after a "500 OOPS". Any other reply is a refusal.
    std::expected<GoAhead, Failure> poll_go_ahead();
    // Whether poll_go_ahead has bytes to look at without the socket.
    bool has_buffered_input() const { return replies_.has_buffered_input(); }

    // AUTH TLS, the handshake (`tls` checks the certificate), PBSZ 0, PROT P.
    std::expected<void, Failure> upgrade_to_tls(TlsClient& tls, const std::string& host);
    // USER, and PASS when asked for, each reply awaited `limit` when set.
    std::expected<void, Failure> login(const SessionLogin& login, std::optional<Millis> limit);

    // Ends the TLS session politely before the connection is closed.
    void close_notify() { stream_.close_notify(); }

  private:
    std::expected<void, Failure> send_credentials(const SessionLogin& login);
    // "VERB" or "VERB argument" and CR LF appended to `lines`, the watcher told.
    std::expected<void, Failure> add_line(std::string& lines, std::string_view verb,
                                          std::optional<std::string_view> argument);
    std::expected<void, Failure> write_lines(const std::string& lines);
    // The server's own reply when it answered our TLS handshake in plain
    // text, after its alert or in place of any TLS: linux-ftpd-ssl sends
    // "421 ftpd: SSL_accept error: ... no shared cipher", which says more
    // than the alert. `received` is what the handshake read.
    std::optional<FtpReply> reply_after_failed_handshake(const std::string& received);
    // A reply after which the server is gone: 421 (it closes the connection,
    // RFC 959), or vsftpd's "500 OOPS: ..." (its session process died) when
    // the connection closes right after it. The connection counts as lost,
    // with that reply for its cause, so the step is tried again on a new one.
    void note_last_words(const FtpReply& reply);
    // One write: the command, and PASV after it when `with_passive`.
    std::expected<void, Failure> send_group(std::string_view verb,
                                            std::optional<std::string_view> argument,
                                            bool with_passive);

    FtpStream stream_;
    FtpReplyReader replies_;
    std::function<void(std::string_view)> on_command_;
    std::optional<Failure> broken_;
    bool passive_owed_ = false;
};

}  // namespace orvane::transfer
