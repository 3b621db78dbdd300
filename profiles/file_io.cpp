#include "profiles/file_io.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orvane::profiles {

std::expected<std::filesystem::path, Failure> keep_as_backup(const std::filesystem::path& path) {
    constexpr int max_backups = 1000;
    for (int attempt = 0; attempt < max_backups; ++attempt) {
        std::filesystem::path backup = path;
        backup += attempt == 0 ? std::string(".bak") : ".bak." + std::to_string(attempt);
        // link() never replaces an existing file, so an older backup is never lost.
        if (::link(path.c_str(), backup.c_str()) == 0) {
            return backup;
        }
        if (errno == EEXIST) {
            continue;
        }
        // No hard links here (or not allowed for this file): move it aside instead.
        struct stat existing {};
        if (::lstat(backup.c_str(), &existing) == 0) {
            continue;
        }
        if (::rename(path.c_str(), backup.c_str()) != 0) {
            return std::unexpected(local_file_failure(Failure::Kind::local_write, errno));
        }
        return backup;
    }
    return std::unexpected(Failure{Failure::Kind::local_write, "too many backup files"});
}

}  // namespace orvane::profiles
