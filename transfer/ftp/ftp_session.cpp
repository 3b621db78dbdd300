#include "transfer/ftp/ftp_session.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include <poll.h>

#include "common/cancelled.hpp"
#include "common/name_charset.hpp"
#include "transfer/ftp/ftp_control.hpp"
#include "transfer/ftp/ftp_data.hpp"
#include "transfer/ftp/ftp_listing.hpp"
#include "transfer/ftp/ftp_reply.hpp"
#include "transfer/ftp/ftp_stream.hpp"
#include "transfer/ftp/ftp_tls.hpp"
#include "transfer/net/protocol_sniff.hpp"
#include "transfer/net/shutdown_on_stop.hpp"
#include "transfer/net/socket.hpp"
#include "transfer/session/connection_report.hpp"
#include "transfer/trust/cert_pins.hpp"

namespace orvane::transfer {

namespace {

// Data moves in chunks of this size: memory stays flat whatever the file size.
constexpr std::size_t kChunkSize = 256 * 1024;

// Each address of the server gets the whole limit; a stop request ends the
// connect at once.
ConnectRules connect_rules(const FtpOptions& options) {
    return ConnectRules{.limit = options.connect_limit, .each_address = true, .stop = options.stop};
}

// The data connection gets the whole limit too, but a stop request leaves it
// alone: the transfer command is already sent, and a store cut short is ended
// with ABOR once the connection is there.
ConnectRules data_connect_rules(const FtpOptions& options) {
    return ConnectRules{.limit = options.connect_limit, .each_address = true};
}

Failure session_closed() {
    return lost_connection("the session is closed");
}

Failure outside_latin1() {
    return Failure{Failure::Kind::invalid_request,
                   "Invalid argument: the remote path has characters that Latin-1 cannot carry",
                   ErrorKind::name_not_in_charset};
}

}  // namespace

struct FtpSession::Impl {
    Impl(UniqueFd fd, const std::string& server_name, NameCharset name_charset,
         const FtpOptions& session_options)
        : host(server_name),
          charset(name_charset),
          options(session_options),
          control(std::move(fd), session_options.wait_limit, session_options.on_command),
          chunk(kChunkSize) {}

    // Connects, reads the greeting, secures the connection when `secure`,
    // logs in and sets the transfer type.
    static std::expected<std::unique_ptr<Impl>, Failure> open(const SessionLogin& login,
                                                              bool secure, bool binary_mode,
                                                              const FtpOptions& options);

    FtpDataSteps data_steps() {
        return FtpDataSteps(control, tls.get(), host, data_connect_rules(options),
                            options.wait_limit);
    }

    // The server's FEAT reply, asked once per session; empty when the server
    // does not know FEAT.
    std::expected<std::string_view, Failure> features();
    // Tells the server, once per session, the character set names come in:
    // OPTS UTF8 ON where that is wanted (its answer, whatever it is, is
    // taken as it comes: Pure-FTPd lists UTF8 and answers 504, vsftpd and
    // the BSD ftpds store the bytes as sent anyway). ProFTPD with
    // "UseEncoding UTF-8 ISO-8859-1" reads names as Latin-1 until then and
    // stores "caffè" as "caffÃ¨" while every reply looks right.
    std::expected<void, Failure> agree_on_names();
    // The bytes that carry the UTF-8 name `path` in the session's character
    // set. The first name outside ASCII is agreed on with the server first,
    // so a run of ASCII names sends nothing beyond its own commands.
    std::expected<std::string, Failure> wire_name(const std::string& path);

    std::string host;
    NameCharset charset;
    FtpOptions options;
    FtpControl control;
    std::unique_ptr<TlsClient> tls;  // set once the control connection is secured
    std::vector<char> chunk;
    std::optional<std::string> feature_reply;  // once FEAT was asked
    bool names_agreed = false;
    // Whether CWD or MKD was sent since the last size check.
    bool folder_steps_since_check = false;
};

std::expected<std::string_view, Failure> FtpSession::Impl::features() {
    if (!feature_reply) {
        auto reply = control.command("FEAT", std::nullopt, {211});
        if (!reply && reply.error().kind != Failure::Kind::refused) {
            return std::unexpected(std::move(reply.error()));
        }
        feature_reply = reply ? std::move(reply->text) : std::string();
    }
    return *feature_reply;
}

std::expected<void, Failure> FtpSession::Impl::agree_on_names() {
    if (names_agreed) {
        return {};
    }
    bool switch_to_utf8 = charset == NameCharset::utf8;
    if (charset == NameCharset::automatic) {
        auto offered = features();
        if (!offered) {
            return std::unexpected(std::move(offered.error()));
        }
        switch_to_utf8 = ftp_feature_offered(*offered, "UTF8");
    }
    if (switch_to_utf8) {
        if (auto sent = control.send("OPTS", "UTF8 ON"); !sent) {
            return sent;
        }
        if (auto answer = control.read_reply(); !answer) {
            return std::unexpected(std::move(answer.error()));
        }
    }
    names_agreed = true;
    return {};
}

std::expected<std::string, Failure> FtpSession::Impl::wire_name(const std::string& path) {
    auto bytes = encode_name(charset, path);
    if (!bytes) {
        return std::unexpected(outside_latin1());
    }
    if (!is_ascii(*bytes)) {
        if (auto agreed = agree_on_names(); !agreed) {
            return std::unexpected(std::move(agreed.error()));
        }
    }
    return std::move(*bytes);
}

FtpSession::FtpSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FtpSession::FtpSession(FtpSession&&) noexcept = default;
FtpSession& FtpSession::operator=(FtpSession&&) noexcept = default;
FtpSession::~FtpSession() = default;

std::expected<std::unique_ptr<FtpSession::Impl>, Failure> FtpSession::Impl::open(
    const SessionLogin& login, bool secure, bool binary_mode, const FtpOptions& options) {
    auto fd = connect_host(login.host, login.port, connect_rules(options));
    if (!fd) {
        return std::unexpected(Failure{Failure::Kind::unreachable,
                                       "Connessione fallita: " + connection_error(fd.error().text),
                                       fd.error().cause});
    }
    // An SSH server greets with its banner, which is no FTP reply at all. A
    // server silent for longer is left to the greeting's own time limit.
    if (peek_first_line(fd->get(), std::min(options.wait_limit, options.greeting_limit),
                        options.stop) == ServerSpeaks::ssh) {
        return std::unexpected(
            with_report(Failure{Failure::Kind::invalid_reply,
                                std::string("Connessione fallita: ") + kSpeaksSftpNotFtp},
                        ConnectionReport{.wrong_protocol = ServerSpeaks::ssh}));
    }
    auto impl = std::make_unique<Impl>(std::move(*fd), login.host, options.charset, options);
    FtpControl& control = impl->control;
    // A stop request cuts the connection: the greeting, TLS and login waits
    // end at once.
    ShutdownOnStop cut(options.stop, ShutdownSocket{control.fd()});
    if (auto greeting = control.expect({220}); !greeting) {
        return std::unexpected(std::move(greeting.error()).prefixed("Connessione fallita: "));
    }
    if (secure) {
        auto pinned = pinned_certificate(login.host, login.port);
        if (!pinned) {
            return std::unexpected(Failure{Failure::Kind::tls, "Errore TLS: " + pinned.error().text,
                                           pinned.error().cause});
        }
        auto tls = TlsClient::create(CertificatePolicy{.pinned_sha256 = *pinned});
        if (!tls) {
            return std::unexpected(Failure{Failure::Kind::tls, "Errore TLS: " + tls.error()});
        }
        impl->tls = std::move(*tls);
        if (auto upgraded = control.upgrade_to_tls(*impl->tls, impl->host); !upgraded) {
            Failure failure = std::move(upgraded.error()).prefixed("Upgrade TLS fallito: ");
            if (const auto& refused = impl->tls->refused_certificate()) {
                failure.cause = ErrorKind::certificate;
                failure =
                    with_report(std::move(failure), ConnectionReport{.certificate = *refused});
            }
            return std::unexpected(std::move(failure));
        }
    }
    if (auto logged_in = control.login(login, options.login_wait_limit); !logged_in) {
        return std::unexpected(std::move(logged_in.error()).prefixed("Login fallito: "));
    }
    if (binary_mode) {
        if (auto type = control.command("TYPE", "I", {200}); !type) {
            return std::unexpected(
                std::move(type.error()).prefixed("Errore impostazione modalità: "));
        }
    }
    impl->options.wait_limit = options.open_wait_limit();
    control.set_wait_limit(options.open_wait_limit());
    return impl;
}

std::expected<FtpSession, Failure> open_ftp_session(const SessionLogin& login, bool secure,
                                                    bool binary_mode, const FtpOptions& options) {
    auto impl = FtpSession::Impl::open(login, secure, binary_mode, options);
    if (!impl) {
        return std::unexpected(std::move(impl.error()));
    }
    return FtpSession(std::move(*impl));
}

bool FtpSession::change_dir(const std::string& path) {
    auto reply = change_dir_reply(path);
    return reply && reply->code == 250;
}

std::expected<FtpReply, Failure> FtpSession::change_dir_reply(const std::string& path) {
    if (!impl_) {
        return std::unexpected(session_closed());
    }
    impl_->folder_steps_since_check = true;
    auto name = impl_->wire_name(path);
    if (!name) {
        return std::unexpected(std::move(name.error()));
    }
    if (auto sent = impl_->control.send("CWD", *name); !sent) {
        return std::unexpected(sent.error());
    }
    return impl_->control.read_reply();
}

void FtpSession::make_dir(const std::string& path) {
    if (!impl_) {
        return;
    }
    impl_->folder_steps_since_check = true;
    auto name = impl_->wire_name(path);
    if (name && impl_->control.send("MKD", *name)) {
        (void)impl_->control.read_reply();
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
    auto name = impl_->wire_name(remote_path);
    if (!name) {
        return std::unexpected(std::move(name.error()));
    }
    {
        FtpDataSteps steps = impl_->data_steps();
        auto data = steps.open(*name);
        if (!data) {
            return std::unexpected(std::move(data.error()));
        }
        // A stop request cuts the data connection, so that a write blocked on
        // a slow server ends at once. Gone before the connection is closed.
        ShutdownOnStop cut(impl_->options.stop, ShutdownSocket{data->fd()});
        // The server usually explains a failed transfer (426, 451, 552): that
        // reply is read too, so the next command's reply is not taken for it.
        // When the data connection broke under a write, the server's refusal
        // is the reason (a full disk shows as a reset connection otherwise);
        // a local file that cannot be read stays the reason of its own.
        auto give_up = [&](Failure failure,
                           bool server_may_explain) -> std::expected<void, Failure> {
            const bool stopped = impl_->options.stop.stop_requested();
            cut.release();
            if (stopped) {
                steps.abort_upload(*data);
                return std::unexpected(cancelled_failure());
            }
            data->close_notify();
            auto refusal = steps.drop_and_settle(*data);
            if (refusal && server_may_explain) {
                return std::unexpected(std::move(*refusal));
            }
            return std::unexpected(std::move(failure));
        };
        std::vector<char>& chunk = impl_->chunk;
        for (;;) {
            auto got = file.read(std::as_writable_bytes(std::span(chunk)));
            if (!got) {
                // The server takes the closed data connection for the file's
                // end and answers for it.
                return give_up(std::move(got.error()), false);
            }
            if (*got == 0) {
                break;
            }
            if (auto written = data->write_all(std::span(chunk.data(), *got)); !written) {
                return give_up(std::move(written.error()), true);
            }
        }
        data->finish_sending();
        cut.release();
    }  // the data connection is closed here, which ends the file for the server
    if (auto done = impl_->control.expect({226, 250}); !done) {
        return std::unexpected(std::move(done.error()));
    }
    return {};
}

std::expected<std::uint64_t, Failure> FtpSession::file_size(const std::string& remote_path) {
    if (!impl_) {
        return std::unexpected(session_closed());
    }
    return size_of(remote_path, false);
}

std::expected<std::uint64_t, Failure> FtpSession::size_of(const std::string& remote_path,
                                                          bool passive_ahead) {
    auto name = impl_->wire_name(remote_path);
    if (!name) {
        return std::unexpected(std::move(name.error()));
    }
    FtpControl& control = impl_->control;
    auto sent =
        passive_ahead ? control.send_with_passive("SIZE", *name) : control.send("SIZE", *name);
    if (!sent) {
        return std::unexpected(sent.error());
    }
    auto reply = control.expect({213});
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
    auto features = impl_->features();
    if (!features) {
        return std::unexpected(std::move(features.error()));
    }
    const bool mlsd =
        ftp_feature_offered(*features, "MLSD") || ftp_feature_offered(*features, "MLST");
    // The listing brings names back: they must come in the set that is
    // used, whatever the folder's own name.
    if (auto agreed = impl_->agree_on_names(); !agreed) {
        return std::unexpected(std::move(agreed.error()));
    }
    auto name = impl_->wire_name(folder);
    if (!name) {
        return std::unexpected(std::move(name.error()));
    }
    auto text =
        impl_->data_steps().read_listing(mlsd ? "MLSD" : "NLST", *name, std::span(impl_->chunk));
    if (!text) {
        if (text.error().kind == Failure::Kind::refused) {
            return std::vector<RemoteEntry>{};
        }
        return std::unexpected(std::move(text.error()));
    }
    std::vector<RemoteEntry> entries = mlsd ? parse_mlsd(*text) : parse_nlst(*text);
    for (RemoteEntry& entry : entries) {
        entry.name = decode_name(impl_->charset, entry.name);
    }
    return entries;
}

std::expected<RemoteEntry, Failure> FtpSession::remote_file_facts(const std::string& path) {
    auto size = file_size(path);
    if (!size) {
        return std::unexpected(std::move(size.error()));
    }
    RemoteEntry entry{path.substr(path.rfind('/') + 1), RemoteEntry::Type::file, *size, {}};
    auto name = impl_->wire_name(path);
    if (!name) {
        return std::unexpected(std::move(name.error()));
    }
    if (auto modified = impl_->control.command("MDTM", *name, {213})) {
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
    const auto& broken = impl_->control.broken();
    if (broken && (broken->kind == Failure::Kind::connection_lost ||
                   broken->kind == Failure::Kind::timeout || broken->kind == Failure::Kind::tls)) {
        return broken;
    }
    return std::nullopt;
}

std::expected<void, Failure> FtpSession::remove_file(const std::string& remote_path) {
    if (!impl_) {
        return std::unexpected(session_closed());
    }
    auto name = impl_->wire_name(remote_path);
    if (!name) {
        return std::unexpected(std::move(name.error()));
    }
    if (auto reply = impl_->control.cleanup_command("DELE", *name, {250}); !reply) {
        return std::unexpected(std::move(reply.error()));
    }
    return {};
}

std::expected<bool, Failure> FtpSession::probe_folder(const std::string& path) {
    auto reply = change_dir_reply(path);
    if (!reply) {
        return std::unexpected(std::move(reply.error()));
    }
    if (reply->code == 250 || reply->code == 550) {
        return reply->code == 250;
    }
    return std::unexpected(Failure{Failure::Kind::refused, invalid_response(*reply)});
}

void FtpSession::close_session() {
    (void)quit();
}

std::optional<Failure> FtpSession::close_telling_loss() {
    return quit();
}

std::optional<Failure> FtpSession::quit() {
    if (!impl_) {
        return session_closed();
    }
    if (impl_->control.send("QUIT")) {
        (void)impl_->control.read_reply();
    }
    std::optional<Failure> loss = connection_loss();
    impl_->control.close_notify();
    impl_.reset();
    return loss;
}

void FtpSession::follow_stop(orvane::StopToken stop) {
    if (impl_) {
        impl_->options.stop = std::move(stop);
    }
}

bool FtpSession::idle_connection_intact() const {
    if (!impl_ || connection_loss() || impl_->control.has_buffered_input()) {
        return false;
    }
    pollfd watched{impl_->control.fd(), POLLIN, 0};
    return ::poll(&watched, 1, 0) == 0;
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
    if (!impl_) {
        return std::nullopt;
    }
    // Files stored back to back: the next one's passive port is asked for in
    // the same write as this check, which saves it a round trip. A session
    // that visits folders between its files (a run over one connection)
    // keeps one command per write.
    const bool passive_ahead = !impl_->folder_steps_since_check;
    impl_->folder_steps_since_check = false;
    auto size = size_of(remote_path, passive_ahead);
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
