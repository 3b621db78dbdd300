#pragma once

#include <filesystem>
#include <optional>

namespace orvane {

// The user's home folder: HOME when set and not empty, else the user database.
std::optional<std::filesystem::path> home_dir();

// The user's configuration folder: on macOS "Library/Application Support"
// inside the home folder; elsewhere $XDG_CONFIG_HOME when it is an absolute
// path, else ".config" inside the home folder. Empty when there is no home.
std::optional<std::filesystem::path> user_config_dir();

// The application folder "Orvane" inside the configuration folder (not created).
std::optional<std::filesystem::path> app_dir();

}  // namespace orvane
