#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/failure.hpp"
#include "transfer/ftp/ftp_control.hpp"
#include "transfer/ftp/ftp_stream.hpp"
#include "transfer/ftp/ftp_tls.hpp"
#include "transfer/net/socket.hpp"

namespace orvane::transfer {

// The data-connection steps of an FTP session, driven over its control
// connection: PASV, the connection itself, its TLS when the session is
// secured, the transfer command and its go-ahead, a listing read to its end,
// and a store cut short.
class FtpDataSteps {
  public:
    // `tls` is the secured session's TLS client, or null for plain FTP. Each
    // wait of a data connection is bounded by `wait_limit`.
    FtpDataSteps(FtpControl& control, TlsClient* tls, const std::string& host,
                 const ConnectRules& connect, Millis wait_limit)
        : control_(control), tls_(tls), host_(host), connect_(connect), wait_limit_(wait_limit) {}

    // Opens the data connection of `verb` (STOR, MLSD, NLST) on `argument`
    // and waits for the server's go-ahead (125 or 150). The connection goes
    // to the control connection's peer: the address inside the 227 reply is
    // not trusted, so a server cannot point the client at another host.
    std::expected<FtpStream, Failure> open(const std::string& argument,
                                           std::string_view verb = "STOR");

    // Ends a STOR before the end of its file (the user cancelled): the data
    // connection goes at once, then ABOR. The server answers the STOR (vsftpd
    // takes the closed connection for the end of the file: 226; others 426)
    // and then the ABOR (225 or 226). Both replies are read, so that neither
    // is taken for a later command's; a server silent for longer than
    // kCleanupReplyLimit leaves the control connection marked broken.
    void abort_upload(FtpStream& data);

    // Drops the data connection (no TLS goodbye), then reads the server's
    // answer to the transfer (426, 451, 552...), so that it is not taken for
    // the next command's reply. That answer when it refuses the transfer:
    // the server's reason is the better one to show.
    std::optional<Failure> drop_and_settle(FtpStream& data);

    // The bytes of a listing command (MLSD, NLST) on `folder`, at most
    // kMaxListingBytes, once the server confirmed the transfer. `chunk` is
    // the buffer each read goes through.
    std::expected<std::string, Failure> read_listing(std::string_view verb,
                                                     const std::string& folder,
                                                     std::span<char> chunk);

  private:
    // Why the TLS handshake of a data connection failed, and whether the
    // server already answered the transfer command meanwhile.
    struct HandshakeFailure {
        Failure failure;
        bool answered = false;
    };

    std::optional<Failure> settle_unanswered_store();
    std::expected<GoAhead, HandshakeFailure> secure(FtpStream& data);

    FtpControl& control_;
    TlsClient* tls_;
    const std::string& host_;
    ConnectRules connect_;
    Millis wait_limit_;
};

}  // namespace orvane::transfer
