/*
 * Finds per-user folders from the environment, falling back to the system's user database for the
 * home folder. Each step builds on the one before, and an empty result passes straight up. Paths
 * are only computed, so a returned folder may not exist.
 */
#include "common/config_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace orvane {

namespace {

std::optional<std::filesystem::path> home_from_user_database() {
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no size to suggest, hence the fixed fallback.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry still yields 0, with `found` left null, so both are tested.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
        return std::nullopt;
    }
    // pw_dir points into `buffer`, so the path must copy it before returning.
    return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') {
        return std::filesystem::path(home);
    }
    return home_from_user_database();
}

std::optional<std::filesystem::path> user_config_dir() {
#ifdef __APPLE__
    auto home = home_dir();
    if (!home) {
        return std::nullopt;
    }
    return *home / "Library" / "Application Support";
#else
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative value such as "conf" is ignored as if unset.
    if (xdg != nullptr && xdg[0] == '/') {
        return std::filesystem::path(xdg);
    }
    auto home = home_dir();
    if (!home) {
        return std::nullopt;
    }
    return *home / ".config";
#endif
}

std::optional<std::filesystem::path> app_dir() {
    auto config = user_config_dir();
    if (!config) {
        return std::nullopt;
    }
    return *config / "Orvane";
}

}  // namespace orvane
