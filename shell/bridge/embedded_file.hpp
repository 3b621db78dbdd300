#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace orvane::bridge {

// One file compiled into the program, compressed with zlib (deflate).
struct EmbeddedFile {
    std::string_view path;  // relative to its folder, '/'-separated: "assets/logo.png"
    const unsigned char* compressed;
    std::size_t compressed_size;
    std::size_t size;  // after decompression
};

namespace generated {
// Written at build time by orvane-embed: the page files of ui/ (orvane_embed_page)
// and the bridge script.
std::span<const EmbeddedFile> page_files();
std::span<const EmbeddedFile> bridge_files();
}  // namespace generated

}  // namespace orvane::bridge
