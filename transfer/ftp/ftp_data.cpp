#include "transfer/ftp/ftp_data.hpp"

#include <poll.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "transfer/ftp/ftp_listing.hpp"
#include "transfer/ftp/ftp_reply.hpp"

namespace orvane::transfer {

std::expected<FtpStream, Failure> FtpDataSteps::open(const std::string& argument,
                                                     std::string_view verb) {
    // A PASV sent ahead with the previous command answers for this
    // connection when the server accepted it; otherwise it is asked now, and
    // its answer is the one that counts.
    auto passive = [this]() -> std::expected<FtpReply, Failure> {
        auto owed = control_.take_owed_passive();
        if (owed && *owed && (*owed)->code == 227) {
            return std::move(**owed);
        }
        return control_.command("PASV", std::nullopt, {227});
    }();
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
    auto peer = peer_address(control_.fd());
    if (!peer) {
        return std::unexpected(lost_connection(peer.error()));
    }
    if (auto sent = control_.send(verb, argument); !sent) {
        return std::unexpected(sent.error());
    }
    const SocketAddress data_address = with_port(*peer, *port);
    auto fd = connect_addresses({&data_address, 1}, connect_);
    if (!fd) {
        auto refusal = settle_unanswered_store();
        return std::unexpected(
            refusal ? std::move(*refusal)
                    : Failure{Failure::Kind::unreachable, connection_error(fd.error().text)});
    }
    FtpStream data(std::move(*fd), wait_limit_);
    GoAhead go_ahead = GoAhead::pending;
    if (tls_ != nullptr) {
        auto secured = secure(data);
        if (!secured) {
            if (!secured.error().answered) {
                data = FtpStream(UniqueFd(), wait_limit_);
                if (auto refusal = settle_unanswered_store()) {
                    return std::unexpected(std::move(*refusal));
                }
            }
            return std::unexpected(std::move(secured.error().failure));
        }
        go_ahead = *secured;
    }
    if (go_ahead == GoAhead::pending) {
        if (auto reply = control_.expect({125, 150}); !reply) {
            return std::unexpected(reply.error());
        }
    }
    return data;
}

// The data connection failed before the server answered the STOR: its
// answer is still on its way and must not be taken for the next command's. A
// preliminary 1xx is followed by the final reply. A server that refuses the
// STOR may close its passive port at once (ProFTPD does), so the connection
// fails or is reset; then the server's refusal, not the connection's failure,
// is the reason to report.
std::optional<Failure> FtpDataSteps::settle_unanswered_store() {
    auto reply = control_.read_reply();
    if (reply && reply->code < 200) {
        reply = control_.read_reply();
    }
    if (reply && reply->code >= 400) {
        return refused(*reply);
    }
    return std::nullopt;
}

// TLS handshake on a data connection, resuming the control connection's
// session. Meanwhile the control connection is watched: a server that refuses
// the transfer answers there and never completes the handshake, and a server
// may send its 150 before the handshake.
std::expected<GoAhead, FtpDataSteps::HandshakeFailure> FtpDataSteps::secure(FtpStream& data) {
    if (auto begun = data.begin_tls(*tls_, host_, true); !begun) {
        return std::unexpected(HandshakeFailure{begun.error()});
    }
    const Deadline deadline = deadline_after(wait_limit_);
    GoAhead go_ahead = GoAhead::pending;
    auto look_at_control = [&]() -> std::expected<void, HandshakeFailure> {
        auto early = control_.poll_go_ahead();
        if (!early) {
            return std::unexpected(HandshakeFailure{early.error(), true});
        }
        go_ahead = *early;
        return {};
    };
    for (;;) {
        auto state = data.continue_handshake();
        if (!state) {
            return std::unexpected(HandshakeFailure{state.error()});
        }
        if (*state == FtpStream::HandshakeState::done) {
            return go_ahead;
        }
        const bool watching = go_ahead == GoAhead::pending;
        if (watching && control_.has_buffered_input()) {
            if (auto looked = look_at_control(); !looked) {
                return std::unexpected(std::move(looked.error()));
            }
            continue;
        }
        short events = *state == FtpStream::HandshakeState::wants_read ? POLLIN : POLLOUT;
        pollfd watched[2] = {{data.fd(), events, 0}, {control_.fd(), POLLIN, 0}};
        auto left = std::chrono::ceil<Millis>(deadline - std::chrono::steady_clock::now());
        int n = left.count() <= 0
                    ? 0
                    : ::poll(watched, watching ? 2 : 1, static_cast<int>(left.count()));
        if (n == 0) {
            return std::unexpected(HandshakeFailure{wait_failure(ETIMEDOUT)});
        }
        if (n > 0 && watching && watched[1].revents != 0) {
            if (auto looked = look_at_control(); !looked) {
                return std::unexpected(std::move(looked.error()));
            }
        }
    }
}

void FtpDataSteps::abort_upload(FtpStream& data) {
    data.close_notify();
    data = FtpStream(UniqueFd(), wait_limit_);
    if (auto answered = control_.cleanup_command("ABOR", std::nullopt, {225, 226, 426, 451})) {
        (void)control_.read_reply();
    }
}

std::optional<Failure> FtpDataSteps::drop_and_settle(FtpStream& data) {
    data = FtpStream(UniqueFd(), wait_limit_);
    auto reply = control_.read_reply();
    if (reply && reply->code >= 400) {
        return refused(*reply);
    }
    return std::nullopt;
}

std::expected<std::string, Failure> FtpDataSteps::read_listing(std::string_view verb,
                                                               const std::string& folder,
                                                               std::span<char> chunk) {
    std::string text;
    {
        auto data = open(folder, verb);
        if (!data) {
            return std::unexpected(std::move(data.error()));
        }
        for (;;) {
            auto got = data->read_some(chunk, deadline_after(wait_limit_));
            if (!got) {
                (void)drop_and_settle(*data);
                return std::unexpected(std::move(got.error()));
            }
            if (*got == 0) {
                break;
            }
            if (text.size() + *got > kMaxListingBytes) {
                (void)drop_and_settle(*data);
                return std::unexpected(lost_connection("the listing is too long"));
            }
            text.append(chunk.data(), *got);
        }
        data->close_notify();
    }
    if (auto done = control_.expect({226, 250}); !done) {
        return std::unexpected(std::move(done.error()));
    }
    return text;
}

}  // namespace orvane::transfer
