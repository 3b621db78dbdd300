/*
 * Finds where profiles.dat belongs and makes its folder on each call.
 */
#include "profiles/profiles_path.hpp"

#include <sys/stat.h>

#include <system_error>

#include "common/config_dir.hpp"

namespace orvane::profiles {

std::filesystem::path get_profiles_path() {
    std::filesystem::path folder =
        orvane::app_dir().value_or(std::filesystem::path(".") / "Orvane");
    std::error_code ignored;
    // The error_code overload keeps a failed creation from throwing; parents get the default mode.
    std::filesystem::create_directories(folder.parent_path(), ignored);
    ::mkdir(folder.c_str(), 0700);  // an existing folder keeps its mode
    return folder / "profiles.dat";
}

}  // namespace orvane::profiles
