/*
 * Walks a folder tree with the fts library and sorts what it meets into files and problems, so one
 * unreadable folder does not end the walk. Both lists hold names as components below the root,
 * rebuilt from the chain of fts parents. display_name turns such components into text for people,
 * and walk_problem_kind_name gives each problem its wire name.
 */
#include "common/file_walk.hpp"

#include "common/unique_handle.hpp"
#include "common/utf8.hpp"

#include <fts.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

namespace orvane {

namespace {

// Climbs from the entry towards the root, filling the vector from the back. For "a/b.txt" below
// the root the level is 2: "b.txt" goes into slot 1, then "a" into slot 0. The root has level 0
// and gives an empty vector.
std::vector<std::string> components_below_root(const FTSENT* entry) {
    std::vector<std::string> components(static_cast<std::size_t>(entry->fts_level));
    for (const FTSENT* e = entry; e->fts_level > FTS_ROOTLEVEL; e = e->fts_parent) {
        components[static_cast<std::size_t>(e->fts_level - 1)].assign(e->fts_name, e->fts_namelen);
    }
    return components;
}

}  // namespace

FolderWalk walk_folder(const std::string& root) {
    FolderWalk walk;
    // fts_open takes pointers to mutable characters and a list ended by a null pointer, hence the
    // copy.
    std::string root_copy = root;
    char* roots[] = {root_copy.data(), nullptr};
    // FTS_PHYSICAL: links below the root are reported as links, never followed;
    // FTS_COMFOLLOW: a root that is a link is followed.
    UniqueHandle<FTS, fts_close> fts(
        fts_open(roots, FTS_PHYSICAL | FTS_COMFOLLOW | FTS_NOCHDIR, nullptr));
    if (!fts) {
        walk.problems.push_back({WalkProblem::Kind::unlistable_folder, {}, errno});
        return walk;
    }
    auto problem = [&](WalkProblem::Kind kind, const FTSENT* entry, int error_number) {
        walk.problems.push_back({kind, components_below_root(entry), error_number});
    };
    while (FTSENT* entry = fts_read(fts.get())) {
        switch (entry->fts_info) {
            case FTS_F:
                // Path and name are copied because fts may reuse its buffers on the next read.
                walk.files.push_back({std::string(entry->fts_path, entry->fts_pathlen),
                                      components_below_root(entry),
                                      static_cast<std::uint64_t>(entry->fts_statp->st_size)});
                break;
            case FTS_DNR:
                problem(WalkProblem::Kind::unlistable_folder, entry, entry->fts_errno);
                break;
            case FTS_NS:
            case FTS_ERR:
                // Gone since its folder was read: nothing left to tell about.
                if (entry->fts_errno != ENOENT) {
                    problem(WalkProblem::Kind::unlistable_folder, entry, entry->fts_errno);
                }
                break;
            case FTS_SL:
            case FTS_SLNONE: {
                // Links are never followed; only one that leads nowhere is worth a word.
                struct stat target {};
                // stat follows the link, while fts_statp describes the link itself under
                // FTS_PHYSICAL. Only ENOENT counts as broken; a target that fails otherwise, say
                // with EACCES, is passed over.
                if (::stat(entry->fts_accpath, &target) != 0 && errno == ENOENT) {
                    problem(WalkProblem::Kind::broken_link, entry, ENOENT);
                }
                break;
            }
            default:
                break;  // folders on the way in and out, pipes, sockets, devices
        }
    }
    return walk;
}

std::string display_name(const std::vector<std::string>& components) {
    std::string joined;
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0) {
            joined += '/';
        }
        joined += components[i];
    }
    // For display only: once invalid bytes are replaced, the text may no longer name the file on
    // disk.
    return utf8_lossy(joined);
}

}  // namespace orvane

namespace orvane {

std::string_view walk_problem_kind_name(WalkProblem::Kind kind) {
    switch (kind) {
        case WalkProblem::Kind::unreadable_file:
            return "file";
        case WalkProblem::Kind::unlistable_folder:
            return "folder";
        case WalkProblem::Kind::broken_link:
            return "link";
    }
    return "file";
}

}  // namespace orvane
