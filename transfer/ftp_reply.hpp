#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "transfer/ftp_stream.hpp"

namespace orvane::transfer {

inline constexpr const char* kInvalidSyntax = "Response contains an invalid syntax";

struct FtpReply {
    int code = 0;
    std::string
        text;  // every line as received, codes included; trailing blanks and line ends removed
};

// "Invalid response: [530] 530 Login incorrect."
std::string invalid_response(const FtpReply& reply);

// Cuts one complete reply off the front of `buffer` when it holds one.
// Malformed (a first line shorter than five bytes with its line end, or not
// starting with three digits): kInvalidSyntax, and that line is consumed.
std::expected<std::optional<FtpReply>, std::string> take_reply(std::string& buffer);

// The port of a 227 reply "(h1,h2,h3,h4,p1,p2)"; nothing when the group is
// missing or a number is above 255. The address part is checked, not used.
std::optional<std::uint16_t> parse_passive_port(std::string_view text);

// The decimal number ending a 213 reply, after at least one blank.
std::optional<std::uint64_t> parse_size_reply(std::string_view text);

// Reads replies from the control connection through an 8192-byte buffer.
class FtpReplyReader {
  public:
    explicit FtpReplyReader(FtpStream& stream) : stream_(&stream) {}

    // Waits for the next whole reply.
    std::expected<FtpReply, std::string> read();
    // The next whole reply if it has already arrived; never waits.
    std::expected<std::optional<FtpReply>, std::string> poll();
    bool has_buffered_input() const { return !pending_.empty() || stream_->has_buffered_input(); }
    // Forgets bytes that arrived before a TLS upgrade: they were not protected.
    void discard_buffered() { pending_.clear(); }

  private:
    FtpStream* stream_;
    std::string pending_;
};

}  // namespace orvane::transfer
