#include "common/file_walk.hpp"

#include <fts.h>

#include <memory>

namespace orvane {

namespace {

struct FtsCloser {
    void operator()(FTS* fts) const { fts_close(fts); }
};

std::vector<std::string> components_below_root(const FTSENT* entry) {
    std::vector<std::string> components(static_cast<std::size_t>(entry->fts_level));
    for (const FTSENT* e = entry; e->fts_level > FTS_ROOTLEVEL; e = e->fts_parent) {
        components[static_cast<std::size_t>(e->fts_level - 1)].assign(e->fts_name, e->fts_namelen);
    }
    return components;
}

// Length of the valid UTF-8 sequence starting at bytes[i], or 0 when it is
// invalid; `invalid_length` then holds the length of its maximal invalid prefix.
std::size_t utf8_sequence(std::string_view bytes, std::size_t i, std::size_t& invalid_length) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    unsigned char lead = byte(i);
    invalid_length = 1;
    if (lead < 0x80) {
        return 1;
    }
    std::size_t need;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= bytes.size()) {
            return 0;
        }
        unsigned char c = byte(i + k);
        unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
        if (c < lo || c > hi) {
            return 0;
        }
        invalid_length = k + 1;
    }
    return need + 1;
}

}  // namespace

std::vector<WalkedFile> collect_regular_files(const std::string& root) {
    std::vector<WalkedFile> files;
    std::string root_copy = root;
    char* roots[] = {root_copy.data(), nullptr};
    // FTS_PHYSICAL: links below the root are reported as links, never followed;
    // FTS_COMFOLLOW: a root that is a link is followed.
    std::unique_ptr<FTS, FtsCloser> fts(
        fts_open(roots, FTS_PHYSICAL | FTS_COMFOLLOW | FTS_NOCHDIR, nullptr));
    if (!fts) {
        return files;
    }
    while (FTSENT* entry = fts_read(fts.get())) {
        if (entry->fts_info == FTS_F) {
            files.push_back(
                {std::string(entry->fts_path, entry->fts_pathlen), components_below_root(entry)});
        }
    }
    return files;
}

std::string display_name(const std::vector<std::string>& components) {
    std::string joined;
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0) {
            joined += '/';
        }
        joined += components[i];
    }
    return utf8_lossy(joined);
}

std::string utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t invalid_length = 1;
        std::size_t length = utf8_sequence(bytes, i, invalid_length);
        if (length > 0) {
            text.append(bytes.substr(i, length));
            i += length;
        } else {
            text += "\xEF\xBF\xBD";
            i += invalid_length;
        }
    }
    return text;
}

}  // namespace orvane
