#include "common/file_walk.hpp"

#include "common/utf8.hpp"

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

}  // namespace orvane
