/*
 * Speaks the FTP control connection: sends commands, reads their replies and turns refusals into
 * Failures with a cause. Commands go through send_group and replies through read_reply or
 * poll_go_ahead, and these share two pieces of state. broken_ keeps the first failure that ended
 * the connection, and later calls return it instead of touching the stream. passive_owed_ records
 * that a PASV was sent along with a command and its reply is still to be read. Replies carry no
 * mark of their command, so they must be read in the order the commands were sent.
 */
#include "transfer/ftp/ftp_control.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace orvane::transfer {

namespace {

bool accepts(const FtpReply& reply, std::initializer_list<int> codes) {
    return std::find(codes.begin(), codes.end(), reply.code) != codes.end();
}

ErrorKind refusal_cause(int code) {
    switch (code) {
        case 452:
        case 552:
            return ErrorKind::disk_full;
        case 550:
        case 553:
            return ErrorKind::permission_denied;
        default:
            return ErrorKind::unknown;
    }
}

// Looks for the words regardless of case and as parts of longer ones: "encrypt" also finds
// "encryption" and "encrypted". The unsigned char matters, since tolower is undefined for the
// negative values a plain char can have.
bool mentions_tls(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (std::string_view word : {"tls", "ssl", "encrypt", "cleartext", "secure"}) {
        if (lower.find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A login refused because it came without TLS. RFC 4217 lets a server that
// wants TLS first answer USER with 534 ("request denied for policy reasons");
// the servers in use send their own codes and say why in words:
//   vsftpd (force_local_logins_ssl)  530 Non-anonymous sessions must use encryption.
//   ProFTPD (TLSRequired on)         550 SSL/TLS required on the control channel
//   Pure-FTPd (-Y 2 or 3)            421 Sorry, cleartext sessions and weak ciphers are not
//                                    accepted on this server. / 421 Please reconnect using TLS
// so 534 always counts, and 421, 530, 550 and 521 when the text names TLS,
// SSL, encryption or cleartext.
bool asks_for_tls(const FtpReply& reply) {
    // The codes that need the text have other uses as well: "421 Too many connections" names none
    // of the words and so does not count, while "530 Non-anonymous sessions must use encryption."
    // does.
    switch (reply.code) {
        case 534:
            return true;
        case 421:
        case 521:
        case 530:
        case 550:
            return mentions_tls(reply.text);
        default:
            return false;
    }
}

// A refused USER or PASS: 530 means the server did not accept the name or
// the password, unless it asked for TLS. (A 530 elsewhere, e.g. to AUTH TLS
// on a server without TLS, does not.)
Failure login_refused(const FtpReply& reply) {
    ErrorKind cause = ErrorKind::unknown;
    // TLS is tested first because 530 serves both cases: "530 Login incorrect." falls through to
    // wrong_password, but a 530 that speaks of encryption must not be blamed on the password.
    if (asks_for_tls(reply)) {
        cause = ErrorKind::tls_required;
    } else if (reply.code == 530) {
        cause = ErrorKind::wrong_password;
    }
    return Failure{Failure::Kind::auth_refused, invalid_response(reply), cause};
}

}  // namespace

Failure refused(const FtpReply& reply) {
    return Failure{Failure::Kind::refused, invalid_response(reply), refusal_cause(reply.code)};
}

// A line break inside an argument would end the command there and make the server read the rest as
// another one. The length 3 is needed because the literal contains a NUL, at which a string_view
// made without it would stop.
bool unsafe_argument(std::string_view argument) {
    return argument.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

FtpControl::FtpControl(UniqueFd fd, Millis wait_limit,
                       std::function<void(std::string_view)> on_command)
    : stream_(std::move(fd), wait_limit), replies_(stream_), on_command_(std::move(on_command)) {
    stream_.acknowledge_each_read();
}

// Appends one command line to `lines`, which stays unchanged when the argument is refused. The
// callback sees each line before it is written, with the password masked; this depends on the verb
// being spelled exactly "PASS".
std::expected<void, Failure> FtpControl::add_line(std::string& lines, std::string_view verb,
                                                  std::optional<std::string_view> argument) {
    std::string line(verb);
    if (argument) {
        if (unsafe_argument(*argument)) {
            return std::unexpected(Failure{
                Failure::Kind::invalid_request,
                fmt::format("Invalid argument: the {} argument contains a line break or NUL",
                            verb)});
        }
        line += ' ';
        line += *argument;
    }
    if (on_command_) {
        on_command_(verb == "PASS" ? std::string("PASS ****") : line);
    }
    lines += line;
    lines += "\r\n";
    return {};
}

// After a failed write it is unknown how much the server received, so the connection counts as
// broken for good.
std::expected<void, Failure> FtpControl::write_lines(const std::string& lines) {
    auto written = stream_.write_all(lines);
    if (!written) {
        broken_ = written.error();
    }
    return written;
}

std::expected<void, Failure> FtpControl::send(std::string_view verb,
                                              std::optional<std::string_view> argument) {
    return send_group(verb, argument, false);
}

std::expected<void, Failure> FtpControl::send_with_passive(
    std::string_view verb, std::optional<std::string_view> argument) {
    return send_group(verb, argument, true);
}

// Sends a command, with a PASV right behind it if asked. The caller must have read all replies to
// the previous command itself, because the one read here is taken for the owed PASV's.
std::expected<void, Failure> FtpControl::send_group(std::string_view verb,
                                                    std::optional<std::string_view> argument,
                                                    bool with_passive) {
    // A PASV nobody used: its reply comes before this command's. A
    // connection that failed under it fails this command too.
    (void)take_owed_passive();
    // Checked after the owed reply was taken, since reading that may be what broke the connection.
    // A mere refusal of the unused PASV does not matter and is ignored.
    if (broken_) {
        return std::unexpected(*broken_);
    }
    std::string lines;
    if (auto added = add_line(lines, verb, argument); !added) {
        return added;
    }
    // Both lines leave in one write, which saves waiting a round trip for the PASV. Its argument
    // is absent, so add_line cannot refuse it.
    if (with_passive) {
        (void)add_line(lines, "PASV", std::nullopt);
    }
    if (auto written = write_lines(lines); !written) {
        return written;
    }
    // Set after the write succeeded: with nothing sent, no reply is owed.
    passive_owed_ = with_passive;
    return {};
}

// Gives nullopt when no PASV is outstanding. The reply comes back whatever its code, so the caller
// has to check it. The command sent before the PASV must have had its replies read by then.
std::expected<std::optional<FtpReply>, Failure> FtpControl::take_owed_passive() {
    if (!passive_owed_) {
        return std::nullopt;
    }
    // Cleared before the read, so that a failed read is not tried again for the same PASV.
    passive_owed_ = false;
    auto reply = read_reply();
    if (!reply) {
        return std::unexpected(reply.error());
    }
    return std::move(*reply);
}

std::expected<FtpReply, Failure> FtpControl::command(std::string_view verb,
                                                     std::optional<std::string_view> argument,
                                                     std::initializer_list<int> codes) {
    if (auto sent = send(verb, argument); !sent) {
        return std::unexpected(sent.error());
    }
    return expect(codes);
}

// A reply with a code outside `codes` becomes a Failure built by `refusal`; login passes
// login_refused there to get its own causes.
std::expected<FtpReply, Failure> FtpControl::expect(std::initializer_list<int> codes,
                                                    Failure (*refusal)(const FtpReply&)) {
    auto reply = read_reply();
    if (!reply) {
        return std::unexpected(reply.error());
    }
    if (!accepts(*reply, codes)) {
        return std::unexpected(refusal(*reply));
    }
    return reply;
}

std::expected<FtpReply, Failure> FtpControl::read_reply() {
    if (broken_) {
        return std::unexpected(*broken_);
    }
    auto reply = replies_.read();
    // A malformed reply fails this call but leaves the connection usable; any other read failure,
    // such as a timeout, is kept in broken_.
    if (!reply && reply.error().kind != Failure::Kind::invalid_reply) {
        broken_ = reply.error();
    }
    // The reply is still returned when it announces the end: the caller sees the 421 itself, and
    // the next call gets the lost connection.
    if (reply) {
        note_last_words(*reply);
    }
    return reply;
}

// Recognizes a server that is about to hang up. 421 says so by itself. "500 OOPS" is how vsftpd
// reports a fatal error, but the text alone does not settle it, so the connection must also close
// within kLastWordsWait. That wait comes last in the condition and costs nothing for other
// replies. An earlier failure in broken_ is kept.
void FtpControl::note_last_words(const FtpReply& reply) {
    const bool dying =
        reply.code == 421 || (reply.code == 500 && reply.text.starts_with("500 OOPS") &&
                              replies_.closes_within(kLastWordsWait));
    if (dying && !broken_) {
        broken_ = lost_connection(invalid_response(reply));
    }
}

std::expected<FtpReply, Failure> FtpControl::cleanup_command(
    std::string_view verb, std::optional<std::string_view> argument,
    std::initializer_list<int> codes) {
    // The shorter limit applies to this command alone. There is no return before it is set back,
    // so a failed command restores it too.
    const Millis normal = stream_.wait_limit();
    stream_.set_wait_limit(kCleanupReplyLimit);
    auto reply = command(verb, argument, codes);
    stream_.set_wait_limit(normal);
    return reply;
}

// Checks for the reply that opens a transfer without insisting that it is there. `pending` means
// no complete reply yet, and the caller may ask again; 125 and 150 are the go-ahead, and any other
// code is a refusal.
std::expected<GoAhead, Failure> FtpControl::poll_go_ahead() {
    if (broken_) {
        return std::unexpected(*broken_);
    }
    auto reply = replies_.poll();
    if (!reply) {
        if (reply.error().kind != Failure::Kind::invalid_reply) {
            broken_ = reply.error();
        }
        return std::unexpected(reply.error());
    }
    // The first star opens the expected, the second the optional inside it, which is empty while
    // no reply is complete.
    if (!*reply) {
        return GoAhead::pending;
    }
    note_last_words(**reply);
    if (!accepts(**reply, {125, 150})) {
        return std::unexpected(refused(**reply));
    }
    return GoAhead::received;
}

// Must come before login if the name and password are to travel encrypted. The steps are in a
// fixed order: AUTH TLS is accepted in plain text, the handshake follows, and then PBSZ and PROT
// are sent over TLS.
std::expected<void, Failure> FtpControl::upgrade_to_tls(TlsClient& tls, const std::string& host) {
    if (auto reply = command("AUTH TLS", std::nullopt, {234}); !reply) {
        return std::unexpected(reply.error());
    }
    // Anything buffered so far arrived in plain text and must not be read as a reply from within
    // the TLS session.
    replies_.discard_buffered();
    if (auto begun = stream_.begin_tls(tls, host, false); !begun) {
        return std::unexpected(begun.error());
    }
    // Collects what the server sent during the handshake, so that a plain-text reply after its TLS
    // records can explain a failure better than the TLS error does.
    std::string received;
    if (auto done = stream_.handshake(&received); !done) {
        // We refused its certificate: the server has nothing to add.
        if (tls.refused_certificate()) {
            return std::unexpected(done.error());
        }
        auto answer = reply_after_failed_handshake(received);
        return std::unexpected(answer ? Failure{Failure::Kind::tls, invalid_response(*answer)}
                                      : done.error());
    }
    tls.remember_group(stream_.tls_connection());
    // PBSZ has to precede PROT; 0 is the value used with TLS. PROT P then asks for encrypted data
    // connections as well.
    if (auto reply = command("PBSZ", "0", {200}); !reply) {
        return std::unexpected(reply.error());
    }
    if (auto reply = command("PROT", "P", {200}); !reply) {
        return std::unexpected(reply.error());
    }
    return {};
}

std::optional<FtpReply> FtpControl::reply_after_failed_handshake(const std::string& received) {
    auto text = text_after_tls_records(received);
    if (!text) {
        return std::nullopt;
    }
    // The reply follows the server's alert at once, and the server then
    // closes the connection: the wait is for a reply already on its way.
    std::string line(*text);
    // `line` already holds the part of the reply that came with the handshake, and the read goes
    // on from there. If no whole, well-formed reply results, nullopt makes the caller report the
    // handshake's own error.
    stream_.read_plain_line(line, kMaxReplyLine, deadline_after(kLastWordsWait));
    auto reply = take_reply(line);
    if (!reply || !*reply) {
        return std::nullopt;
    }
    return std::move(**reply);
}

std::expected<void, Failure> FtpControl::login(const UploadConfig& config,
                                               std::optional<Millis> limit) {
    // `limit` replaces the wait limit for the login alone, and the normal one returns whether or
    // not the login succeeded. Without it the normal limit is simply set again.
    const Millis normal = stream_.wait_limit();
    stream_.set_wait_limit(limit.value_or(normal));
    auto logged_in = send_credentials(config);
    stream_.set_wait_limit(normal);
    return logged_in;
}

// Uses send and expect separately instead of command(), because refusals here have to go through
// login_refused.
std::expected<void, Failure> FtpControl::send_credentials(const UploadConfig& config) {
    if (auto sent = send("USER", config.username); !sent) {
        return std::unexpected(sent.error());
    }
    auto user = expect({230, 331}, login_refused);
    if (!user) {
        return std::unexpected(user.error());
    }
    // 230 right after USER means the server wants no password, so PASS is not sent; 331 asks for
    // it.
    if (user->code == 230) {
        return {};
    }
    if (auto sent = send("PASS", config.password); !sent) {
        return std::unexpected(sent.error());
    }
    if (auto pass = expect({230}, login_refused); !pass) {
        return std::unexpected(pass.error());
    }
    return {};
}

}  // namespace orvane::transfer
