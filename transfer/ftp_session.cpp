#include "transfer/ftp_session.hpp"

#include <poll.h>

#include <cerrno>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "common/os_error.hpp"
#include "transfer/cert_pins.hpp"
#include "transfer/ftp_reply.hpp"
#include "transfer/ftp_stream.hpp"
#include "transfer/ftp_tls.hpp"
#include "transfer/protocol_sniff.hpp"
#include "transfer/remote_listing.hpp"
#include "transfer/socket.hpp"
#include "transfer/stop_request.hpp"

namespace orvane::transfer {

namespace {

// Data moves in chunks of this size: memory stays flat whatever the file size.
constexpr std::size_t kChunkSize = 256 * 1024;

// How long the first bytes are looked at before the greeting is read.
constexpr Millis kGreetingSniffLimit{5'000};

// Each address of the server, and the data connection, gets the whole limit.
ConnectRules connect_rules(const FtpOptions& options) {
    return ConnectRules{.limit = options.connect_limit, .each_address = true};
}

// The wait for each reply after a cancel (the answers to ABOR and DELE): a
// cancel must end the job within a second.
constexpr Millis kCleanupReplyLimit{400};

bool accepts(const FtpReply& reply, std::initializer_list<int> codes) {
    return std::find(codes.begin(), codes.end(), reply.code) != codes.end();
}

bool unsafe_argument(std::string_view argument) {
    return argument.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// What a refusal's code tells the user about a file (RFC 959, 3659): no
// room (452, 552), or a name that may not be written (550, 553).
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

Failure refused(const FtpReply& reply) {
    return Failure{Failure::Kind::refused, invalid_response(reply), refusal_cause(reply.code)};
}

// A refused USER or PASS: 530 means the server did not accept the name or
// the password. (A 530 elsewhere, e.g. to AUTH TLS on a server without TLS,
// does not.)
Failure login_refused(const FtpReply& reply) {
    return Failure{Failure::Kind::auth_refused, invalid_response(reply),
                   reply.code == 530 ? ErrorKind::wrong_password : ErrorKind::unknown};
}

Failure session_closed() {
    return lost_connection("the session is closed");
}

}  // namespace

struct FtpSession::Impl {
    Impl(UniqueFd fd, const std::string& server_name, const FtpOptions& session_options)
        : host(server_name),
          options(session_options),
          control(std::move(fd), session_options.wait_limit),
          replies(control),
          chunk(kChunkSize) {}

    std::string host;
    FtpOptions options;
    FtpStream control;
    FtpReplyReader replies;
    std::unique_ptr<TlsClient> tls;  // set once the control connection is secured
    // Why the control connection is unusable, once it is. A reply that timed
    // out may still arrive and would be taken for the answer to a later
    // command, so after any failure of the connection itself every later step
    // fails at once with the same text instead of waiting out the limit again.
    std::optional<Failure> broken;
    std::vector<char> chunk;
    // Whether the server lists folders with MLSD, once FEAT was asked.
    std::optional<bool> lists_with_mlsd;

    // "VERB" or "VERB argument", CR LF. An argument holding CR, LF or NUL is
    // never sent: it would end the command early and smuggle in another one.
    std::expected<void, Failure> send(std::string_view verb,
                                      std::optional<std::string_view> argument = {}) {
        if (broken) {
            return std::unexpected(*broken);
        }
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
        if (options.on_command) {
            options.on_command(verb == "PASS" ? std::string("PASS ****") : line);
        }
        line += "\r\n";
        auto written = control.write_all(line);
        if (!written) {
            mark_broken(written.error());
        }
        return written;
    }

    // Sends a command and reads its reply, which must carry one of `codes`.
    std::expected<FtpReply, Failure> command(std::string_view verb,
                                             std::optional<std::string_view> argument,
                                             std::initializer_list<int> codes) {
        if (auto sent = send(verb, argument); !sent) {
            return std::unexpected(sent.error());
        }
        return expect(codes);
    }

    // Reads a reply, which must carry one of `codes`; any other is turned
    // into a failure by `refusal`.
    std::expected<FtpReply, Failure> expect(std::initializer_list<int> codes,
                                            Failure (*refusal)(const FtpReply&) = refused) {
        auto reply = read_reply();
        if (!reply) {
            return std::unexpected(reply.error());
        }
        if (!accepts(*reply, codes)) {
            return std::unexpected(refusal(*reply));
        }
        return reply;
    }

    std::expected<FtpReply, Failure> read_reply() {
        if (broken) {
            return std::unexpected(*broken);
        }
        auto reply = replies.read();
        if (!reply && reply.error().kind != Failure::Kind::invalid_reply) {
            mark_broken(reply.error());
        }
        return reply;
    }

    void mark_broken(const Failure& failure) { broken = failure; }

    // `verb` with its reply awaited kCleanupReplyLimit at most.
    std::expected<FtpReply, Failure> cleanup_command(std::string_view verb,
                                                     std::optional<std::string_view> argument,
                                                     std::initializer_list<int> codes) {
        const Millis normal = control.wait_limit();
        control.set_wait_limit(kCleanupReplyLimit);
        auto reply = command(verb, argument, codes);
        control.set_wait_limit(normal);
        return reply;
    }

    // Ends a STOR before the end of its file (the user cancelled): the data
    // connection goes at once, then ABOR. The server answers the STOR (vsftpd
    // takes the closed connection for the end of the file: 226; others 426)
    // and then the ABOR (225 or 226). Both replies are read, so that neither
    // is taken for a later command's; a server silent for longer than
    // kCleanupReplyLimit leaves the control connection marked broken.
    void abort_upload(FtpStream& data) {
        data.close_notify();
        data = FtpStream(UniqueFd(), options.wait_limit);
        if (auto answered = cleanup_command("ABOR", std::nullopt, {225, 226, 426, 451})) {
            (void)read_reply();
        }
    }

    std::expected<void, Failure> upgrade_to_tls() {
        if (auto reply = command("AUTH TLS", std::nullopt, {234}); !reply) {
            return std::unexpected(reply.error());
        }
        replies.discard_buffered();
        if (auto begun = control.begin_tls(*tls, host, false); !begun) {
            return std::unexpected(begun.error());
        }
        if (auto done = control.handshake(); !done) {
            return std::unexpected(done.error());
        }
        tls->remember_group(control.tls_connection());
        if (auto reply = command("PBSZ", "0", {200}); !reply) {
            return std::unexpected(reply.error());
        }
        if (auto reply = command("PROT", "P", {200}); !reply) {
            return std::unexpected(reply.error());
        }
        return {};
    }

    std::expected<void, Failure> login(const UploadConfig& config) {
        const Millis normal = control.wait_limit();
        control.set_wait_limit(options.login_wait_limit.value_or(normal));
        auto logged_in = send_credentials(config);
        control.set_wait_limit(normal);
        return logged_in;
    }

    std::expected<void, Failure> send_credentials(const UploadConfig& config) {
        if (auto sent = send("USER", config.username); !sent) {
            return std::unexpected(sent.error());
        }
        auto user = expect({230, 331}, login_refused);
        if (!user) {
            return std::unexpected(user.error());
        }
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

    // The bytes of a listing command (MLSD, NLST) on `folder`, at most
    // kMaxListingBytes, once the server confirmed the transfer.
    std::expected<std::string, Failure> read_listing(std::string_view verb,
                                                     const std::string& folder) {
        std::string text;
        {
            auto data = open_upload(folder, verb);
            if (!data) {
                return std::unexpected(std::move(data.error()));
            }
            for (;;) {
                auto got = data->read_some(std::span(chunk), deadline_after(options.wait_limit));
                if (!got) {
                    *data = FtpStream(UniqueFd(), options.wait_limit);
                    (void)read_reply();
                    return std::unexpected(std::move(got.error()));
                }
                if (*got == 0) {
                    break;
                }
                if (text.size() + *got > kMaxListingBytes) {
                    *data = FtpStream(UniqueFd(), options.wait_limit);
                    (void)read_reply();
                    return std::unexpected(lost_connection("the listing is too long"));
                }
                text.append(chunk.data(), *got);
            }
            data->close_notify();
        }
        if (auto done = expect({226, 250}); !done) {
            return std::unexpected(std::move(done.error()));
        }
        return text;
    }

    // Opens the data connection of a STOR (or of `verb`) and waits for the server's go-ahead
    // (125 or 150). The connection goes to the control connection's peer: the
    // address inside the 227 reply is not trusted, so a server cannot point
    // the client at another host.
    std::expected<FtpStream, Failure> open_upload(const std::string& remote_path,
                                                  std::string_view verb = "STOR") {
        auto passive = command("PASV", std::nullopt, {227});
        if (!passive) {
            return std::unexpected(passive.error());
        }
        auto port = parse_passive_port(passive->text);
        if (!port) {
            return std::unexpected(Failure{Failure::Kind::invalid_reply, kInvalidSyntax});
        }
        if (*port == 0) {
            return std::unexpected(
                Failure{Failure::Kind::invalid_reply,
                        fmt::format("Invalid address: port 0 in {}", passive->text)});
        }
        auto peer = peer_address(control.fd());
        if (!peer) {
            return std::unexpected(lost_connection(peer.error()));
        }
        if (auto sent = send(verb, remote_path); !sent) {
            return std::unexpected(sent.error());
        }
        const SocketAddress data_address = with_port(*peer, *port);
        auto fd = connect_addresses({&data_address, 1}, connect_rules(options));
        if (!fd) {
            auto refusal = settle_unanswered_store();
            return std::unexpected(
                refusal ? std::move(*refusal)
                        : Failure{Failure::Kind::unreachable, connection_error(fd.error().text)});
        }
        FtpStream data(std::move(*fd), options.wait_limit);
        bool go_ahead = false;
        if (tls) {
            bool answered = false;
            auto secured = secure_data_connection(data, go_ahead, answered);
            if (!secured) {
                if (!answered) {
                    data = FtpStream(UniqueFd(), options.wait_limit);
                    if (auto refusal = settle_unanswered_store()) {
                        return std::unexpected(*refusal);
                    }
                }
                return std::unexpected(secured.error());
            }
        }
        if (!go_ahead) {
            if (auto reply = expect({125, 150}); !reply) {
                return std::unexpected(reply.error());
            }
        }
        return data;
    }

    // The data connection failed before the server answered the STOR: its
    // answer is still on its way and must not be taken for the next
    // command's. A preliminary 1xx is followed by the final reply. A server
    // that refuses the STOR may close its passive port at once (ProFTPD does),
    // so the connection fails or is reset; then the server's refusal, not the
    // connection's failure, is the reason to report.
    std::optional<Failure> settle_unanswered_store() {
        auto reply = read_reply();
        if (reply && reply->code < 200) {
            reply = read_reply();
        }
        if (reply && reply->code >= 400) {
            return refused(*reply);
        }
        return std::nullopt;
    }

    // TLS handshake on a data connection, resuming the control connection's
    // session. Meanwhile the control connection is watched: a server that
    // refuses the STOR answers there and never completes the handshake, and a
    // server may send its 150 before the handshake.
    std::expected<void, Failure> secure_data_connection(FtpStream& data, bool& go_ahead,
                                                        bool& answered) {
        if (auto begun = data.begin_tls(*tls, host, true); !begun) {
            return std::unexpected(begun.error());
        }
        const Deadline deadline = deadline_after(options.wait_limit);
        for (;;) {
            auto state = data.continue_handshake();
            if (!state) {
                return std::unexpected(state.error());
            }
            if (*state == FtpStream::HandshakeState::done) {
                return {};
            }
            if (!go_ahead && replies.has_buffered_input()) {
                if (auto early = check_early_reply(go_ahead); !early) {
                    answered = true;
                    return std::unexpected(early.error());
                }
                continue;
            }
            short events = *state == FtpStream::HandshakeState::wants_read ? POLLIN : POLLOUT;
            pollfd watched[2] = {{data.fd(), events, 0}, {control.fd(), POLLIN, 0}};
            int count = go_ahead ? 1 : 2;
            auto left = std::chrono::ceil<Millis>(deadline - std::chrono::steady_clock::now());
            int n = left.count() <= 0 ? 0
                                      : ::poll(watched, static_cast<nfds_t>(count),
                                               static_cast<int>(left.count()));
            if (n == 0) {
                return std::unexpected(wait_failure(ETIMEDOUT));
            }
            if (n > 0 && !go_ahead && watched[1].revents != 0) {
                if (auto early = check_early_reply(go_ahead); !early) {
                    answered = true;
                    return std::unexpected(early.error());
                }
            }
        }
    }

    std::expected<void, Failure> check_early_reply(bool& go_ahead) {
        if (broken) {
            return std::unexpected(*broken);
        }
        auto reply = replies.poll();
        if (!reply) {
            if (reply.error().kind != Failure::Kind::invalid_reply) {
                mark_broken(reply.error());
            }
            return std::unexpected(reply.error());
        }
        if (!*reply) {
            return {};
        }
        if (!accepts(**reply, {125, 150})) {
            return std::unexpected(refused(**reply));
        }
        go_ahead = true;
        return {};
    }
};

FtpSession::FtpSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FtpSession::FtpSession(FtpSession&&) noexcept = default;
FtpSession& FtpSession::operator=(FtpSession&&) noexcept = default;
FtpSession::~FtpSession() = default;

std::expected<FtpSession, Failure> open_ftp_session(const UploadConfig& config, bool secure,
                                                    bool binary_mode, const FtpOptions& options) {
    auto fd = connect_host(config.host, config.port, connect_rules(options));
    if (!fd) {
        return std::unexpected(Failure{Failure::Kind::unreachable,
                                       "Connessione fallita: " + connection_error(fd.error().text),
                                       fd.error().cause});
    }
    // An SSH server greets with its banner, which is no FTP reply at all. A
    // server silent for longer is left to the greeting's own time limit.
    if (peek_first_line(fd->get(), std::min(options.wait_limit, kGreetingSniffLimit)) ==
        ServerSpeaks::ssh) {
        if (options.report != nullptr) {
            options.report->wrong_protocol = ServerSpeaks::ssh;
        }
        return std::unexpected(Failure{Failure::Kind::invalid_reply,
                                       std::string("Connessione fallita: ") + kSpeaksSftpNotFtp});
    }
    auto impl = std::make_unique<FtpSession::Impl>(std::move(*fd), config.host, options);
    // A stop request cuts the connection: the greeting, TLS and login waits
    // end at once (the caller tells the cancel from the failure).
    ShutdownOnStop cut(options.stop, ShutdownSocket{impl->control.fd()});
    if (auto greeting = impl->expect({220}); !greeting) {
        return std::unexpected(std::move(greeting.error()).prefixed("Connessione fallita: "));
    }
    if (secure) {
        auto pinned = pinned_certificate(config.host, config.port);
        if (!pinned) {
            return std::unexpected(Failure{Failure::Kind::tls, "Errore TLS: " + pinned.error()});
        }
        auto tls = TlsClient::create(CertificatePolicy{.pinned_sha256 = *pinned});
        if (!tls) {
            return std::unexpected(Failure{Failure::Kind::tls, "Errore TLS: " + tls.error()});
        }
        impl->tls = std::move(*tls);
        auto upgraded = impl->upgrade_to_tls();
        if (const auto& refused = impl->tls->refused_certificate(); refused && options.report) {
            options.report->certificate = *refused;
        }
        if (!upgraded) {
            Failure failure = std::move(upgraded.error()).prefixed("Upgrade TLS fallito: ");
            if (impl->tls->refused_certificate()) {
                failure.cause = ErrorKind::certificate;
            }
            return std::unexpected(std::move(failure));
        }
    }
    if (auto logged_in = impl->login(config); !logged_in) {
        return std::unexpected(std::move(logged_in.error()).prefixed("Login fallito: "));
    }
    if (binary_mode) {
        if (auto type = impl->command("TYPE", "I", {200}); !type) {
            return std::unexpected(
                std::move(type.error()).prefixed("Errore impostazione modalità: "));
        }
    }
    if (options.after_open_wait_limit) {
        impl->options.wait_limit = *options.after_open_wait_limit;
        impl->control.set_wait_limit(*options.after_open_wait_limit);
    }
    return FtpSession(std::move(impl));
}

bool FtpSession::change_dir(const std::string& path) {
    auto reply = change_dir_reply(path);
    return reply && reply->code == 250;
}

std::expected<FtpReply, Failure> FtpSession::change_dir_reply(const std::string& path) {
    if (!impl_) {
        return std::unexpected(session_closed());
    }
    if (auto sent = impl_->send("CWD", path); !sent) {
        return std::unexpected(sent.error());
    }
    return impl_->read_reply();
}

void FtpSession::make_dir(const std::string& path) {
    if (impl_ && impl_->send("MKD", path)) {
        (void)impl_->read_reply();
    }
}

std::expected<void, Failure> FtpSession::store_file(const std::string& remote_path,
                                                    LocalFile& file) {
    if (!impl_) {
        return std::unexpected(session_closed());
    }
    if (unsafe_argument(remote_path)) {
        return std::unexpected(
            Failure{Failure::Kind::invalid_request,
                    "Invalid argument: the remote path contains a line break or NUL"});
    }
    {
        auto data = impl_->open_upload(remote_path);
        if (!data) {
            return std::unexpected(std::move(data.error()));
        }
        // A stop request cuts the data connection, so that a write blocked on
        // a slow server ends at once. Gone before the connection is closed.
        ShutdownOnStop cut(impl_->options.stop, ShutdownSocket{data->fd()});
        // The server usually explains a failed transfer (426, 451, 552): that
        // reply is read too, so the next command's reply is not taken for it.
        auto give_up = [&](Failure failure) -> std::expected<void, Failure> {
            const bool stopped = impl_->options.stop.stop_requested();
            cut.release();
            if (stopped) {
                impl_->abort_upload(*data);
                return std::unexpected(cancelled_failure());
            }
            data->close_notify();
            *data = FtpStream(UniqueFd(), impl_->options.wait_limit);
            (void)impl_->read_reply();
            return std::unexpected(std::move(failure));
        };
        std::vector<char>& chunk = impl_->chunk;
        for (;;) {
            auto got = file.read(std::as_writable_bytes(std::span(chunk)));
            if (!got) {
                // The server takes the closed data connection for the file's
                // end and answers for it.
                return give_up(std::move(got.error()));
            }
            if (*got == 0) {
                break;
            }
            if (auto written = data->write_all(std::span(chunk.data(), *got)); !written) {
                return give_up(std::move(written.error()));
            }
        }
        data->finish_sending();
        cut.release();
    }  // the data connection is closed here, which ends the file for the server
    if (auto done = impl_->expect({226, 250}); !done) {
        return std::unexpected(std::move(done.error()));
    }
    return {};
}

std::expected<std::uint64_t, Failure> FtpSession::file_size(const std::string& remote_path) {
    if (!impl_) {
        return std::unexpected(session_closed());
    }
    auto reply = impl_->command("SIZE", remote_path, {213});
    if (!reply) {
        return std::unexpected(reply.error());
    }
    auto size = parse_size_reply(reply->text);
    if (!size) {
        return std::unexpected(Failure{Failure::Kind::invalid_reply, kInvalidSyntax});
    }
    return *size;
}

std::expected<std::vector<RemoteEntry>, Failure> FtpSession::list_remote_folder(
    const std::string& folder) {
    if (!impl_) {
        return std::unexpected(session_closed());
    }
    if (!impl_->lists_with_mlsd) {
        auto features = impl_->command("FEAT", std::nullopt, {211});
        if (!features && features.error().kind != Failure::Kind::refused) {
            return std::unexpected(std::move(features.error()));
        }
        impl_->lists_with_mlsd = features && (ftp_feature_offered(features->text, "MLSD") ||
                                              ftp_feature_offered(features->text, "MLST"));
    }
    const bool mlsd = *impl_->lists_with_mlsd;
    auto text = impl_->read_listing(mlsd ? "MLSD" : "NLST", folder);
    if (!text) {
        if (text.error().kind == Failure::Kind::refused) {
            return std::vector<RemoteEntry>{};
        }
        return std::unexpected(std::move(text.error()));
    }
    return mlsd ? parse_mlsd(*text) : parse_nlst(*text);
}

std::expected<RemoteEntry, Failure> FtpSession::remote_file_facts(const std::string& path) {
    auto size = file_size(path);
    if (!size) {
        return std::unexpected(std::move(size.error()));
    }
    RemoteEntry entry{path.substr(path.rfind('/') + 1), RemoteEntry::Type::file, *size, {}};
    if (auto modified = impl_->command("MDTM", path, {213})) {
        const std::string_view reply = modified->text;
        const std::size_t blank = reply.find(' ');
        if (blank != std::string_view::npos) {
            entry.mtime = parse_ftp_time(reply.substr(blank + 1));
        }
    } else if (modified.error().kind != Failure::Kind::refused) {
        return std::unexpected(std::move(modified.error()));
    }
    return entry;
}

std::optional<Failure> FtpSession::connection_loss() const {
    if (!impl_) {
        return session_closed();
    }
    // A timed-out reply may still arrive, so a control connection that timed
    // out is as gone as one that was closed; so is a TLS channel that broke
    // (vsftpd's parent writes its plaintext "500 OOPS" into it when the
    // session process dies).
    if (impl_->broken && (impl_->broken->kind == Failure::Kind::connection_lost ||
                          impl_->broken->kind == Failure::Kind::timeout ||
                          impl_->broken->kind == Failure::Kind::tls)) {
        return impl_->broken;
    }
    return std::nullopt;
}

std::expected<void, Failure> FtpSession::remove_file(const std::string& remote_path) {
    if (!impl_) {
        return std::unexpected(session_closed());
    }
    if (auto reply = impl_->cleanup_command("DELE", remote_path, {250}); !reply) {
        return std::unexpected(std::move(reply.error()));
    }
    return {};
}

void FtpSession::close_session() {
    if (!impl_) {
        return;
    }
    if (impl_->send("QUIT")) {
        (void)impl_->read_reply();
    }
    impl_->control.close_notify();
    impl_.reset();
}

SessionTraits FtpSession::traits() const {
    return SessionTraits{.logs_store_errors = true, .closes_before_completion = true};
}

void FtpSession::ensure_remote_dirs(const std::vector<std::string>& chain) {
    for (const std::string& folder : chain) {
        if (!change_dir(folder)) {
            make_dir(folder);
        }
    }
    change_dir("/");
}

std::optional<std::string> FtpSession::check_stored_size(const std::string& remote_path,
                                                         const std::string& name,
                                                         std::uint64_t local_size) {
    auto size = file_size(remote_path);
    if (!size || *size == local_size) {
        return std::nullopt;
    }
    return ftp_size_mismatch_line(name, local_size, *size);
}

std::string ftp_size_mismatch_line(const std::string& name, std::uint64_t local_size,
                                   std::uint64_t remote_size) {
    return fmt::format("Size mismatch for {}: local={} remote={}", name, local_size, remote_size);
}

}  // namespace orvane::transfer
