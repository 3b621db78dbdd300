#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "transfer/ftp/ftp_stream.hpp"

namespace orvane::transfer {

inline constexpr const char* kInvalidSyntax = "Response contains an invalid syntax";

struct FtpReply {
    int code = 0;
    std::string
        text;  // every line as received, codes included; trailing blanks and line ends removed
};

// "Invalid response: [530] 530 Login incorrect."
std::string invalid_response(const FtpReply& reply);

// A reply line (line end included) and a whole reply are never longer: a
// server that sends more gets "Connection error: ..." instead of the client's
// memory.
inline constexpr std::size_t kMaxReplyLine = 64 * 1024;
inline constexpr std::size_t kMaxReply = 1024 * 1024;

// Frames replies out of the bytes of a control connection. Each byte is
// scanned once, however slowly a reply arrives.
class ReplyFramer {
  public:
    void append(std::string_view bytes) { buffer_.append(bytes); }
    // Cuts one complete reply off the front when it holds one. Malformed (a
    // first line shorter than five bytes with its line end, or not starting
    // with three digits): kInvalidSyntax (kind invalid_reply), and that line is
    // consumed. A line or a reply over the caps: a connection error (kind
    // connection_lost), and everything is dropped.
    std::expected<std::optional<FtpReply>, Failure> take();
    // Bytes that take() has not looked at yet.
    bool has_unscanned() const { return scanned_ < buffer_.size(); }
    std::string_view unconsumed() const { return buffer_; }
    void clear();

  private:
    std::string buffer_;
    std::size_t line_begin_ = 0;  // start of the line being read
    std::size_t scanned_ = 0;     // bytes already searched for a line end
    std::string closing_;         // "NNN " inside a multi-line reply
};

// ReplyFramer::take on a whole buffer: what is consumed is cut off `buffer`.
std::expected<std::optional<FtpReply>, Failure> take_reply(std::string& buffer);

// The port of a 227 reply "(h1,h2,h3,h4,p1,p2)"; nothing when the group is
// missing or a number is above 255. The address part is checked, not used.
std::optional<std::uint16_t> parse_passive_port(std::string_view text);

// The decimal number ending a 213 reply, after at least one blank.
std::optional<std::uint64_t> parse_size_reply(std::string_view text);

// What follows the whole TLS records at the start of `bytes` (what a failed
// handshake read): a server's plain-text reply, sent after its alert or in
// place of any TLS. Nothing when the bytes end inside a record.
std::optional<std::string_view> text_after_tls_records(std::string_view bytes);

// Reads replies from the control connection through an 8192-byte buffer.
class FtpReplyReader {
  public:
    explicit FtpReplyReader(FtpStream& stream) : stream_(&stream) {}

    // Waits for the next whole reply, at most the stream's wait limit from the
    // start however the bytes trickle in.
    std::expected<FtpReply, Failure> read();
    // The next whole reply if it has already arrived; never waits.
    std::expected<std::optional<FtpReply>, Failure> poll();
    // True when poll() has something new to look at without the socket:
    // bytes not yet scanned, or decrypted TLS data. A partial line already
    // scanned does not count, so a caller waits on the socket instead of
    // spinning on it.
    bool has_buffered_input() const {
        return framer_.has_unscanned() || stream_->has_buffered_input();
    }
    // Forgets bytes that arrived before a TLS upgrade: they were not protected.
    void discard_buffered() { framer_.clear(); }
    // Whether the server ends the connection within `wait`, saying nothing
    // more first. Whatever it does say is kept for the next read.
    bool closes_within(Millis wait);

  private:
    FtpStream* stream_;
    ReplyFramer framer_;
};

}  // namespace orvane::transfer
