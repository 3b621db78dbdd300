#include "profiles/base64.hpp"

#include <fmt/format.h>

#include <array>

namespace orvane::profiles {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int not_base64 = -1;

constexpr std::array<int, 256> make_decode_table() {
    std::array<int, 256> table{};
    table.fill(not_base64);
    for (int i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = i;
    }
    return table;
}

constexpr std::array<int, 256> decode_table = make_decode_table();

int symbol_value(char c) {
    return decode_table[static_cast<unsigned char>(c)];
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    // Four symbols for each started group of three: 4 bytes reserve (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto at = [&](std::size_t k) {
        // Through unsigned char first: a negative char would sign-extend and overwrite its
        // neighbours' bits in the group.
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
    };
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t group = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out += alphabet[group >> 18 & 0x3F];
        out += alphabet[group >> 12 & 0x3F];
        out += alphabet[group >> 6 & 0x3F];
        out += alphabet[group & 0x3F];
    }
    std::size_t rest = bytes.size() - i;
    // One byte fills the first symbol and two bits of the second; the rest is zero, so "A" becomes
    // "QQ==".
    if (rest == 1) {
        std::uint32_t group = at(i) << 16;
        out += alphabet[group >> 18 & 0x3F];
        out += alphabet[group >> 12 & 0x3F];
        out += "==";
    } else if (rest == 2) {
        std::uint32_t group = at(i) << 16 | at(i + 1) << 8;
        out += alphabet[group >> 18 & 0x3F];
        out += alphabet[group >> 12 & 0x3F];
        out += alphabet[group >> 6 & 0x3F];
        out += '=';
    }
    return out;
}

std::expected<std::string, Failure> base64_decode(std::string_view text) {
    auto fault = [](std::string description) {
        return std::unexpected(Failure{Failure::Kind::local_read, std::move(description)});
    };
    // Symbols first: anything outside the alphabet, or "=" followed by a symbol.
    std::size_t data_length = text.size();
    while (data_length > 0 && text[data_length - 1] == '=') {
        --data_length;
    }
    for (std::size_t i = 0; i < data_length; ++i) {
        if (symbol_value(text[i]) == not_base64) {
            return fault(fmt::format("Invalid symbol {}, offset {}.",
                                     static_cast<unsigned char>(text[i]), i));
        }
    }
    std::size_t padding = text.size() - data_length;
    if (data_length % 4 == 1) {
        return fault("Invalid input length.");
    }
    std::size_t needed_padding = (4 - data_length % 4) % 4;
    if (padding != needed_padding) {
        return fault("Invalid padding");
    }

    std::string out;
    out.reserve(data_length / 4 * 3 + 2);
    std::uint32_t group = 0;
    int bits = 0;
    for (std::size_t i = 0; i < data_length; ++i) {
        group = group << 6 | static_cast<std::uint32_t>(symbol_value(text[i]));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>(group >> bits & 0xFF);
        }
    }
    // Canonical form: the bits left over in the last symbol must be zero.
    if (bits > 0 && (group & ((1u << bits) - 1)) != 0) {
        std::size_t last = data_length - 1;
        return fault(fmt::format("Invalid last symbol {}, offset {}.",
                                 static_cast<unsigned char>(text[last]), last));
    }
    return out;
}

}  // namespace orvane::profiles
