#pragma once

#include <expected>
#include <string>
#include <vector>

#include "profiles/profile.hpp"

namespace orvane::profiles {

// `load_profiles`: the list in profiles.dat; empty when the file does not exist.
std::expected<std::vector<Profile>, std::string> load_profiles();

// `save_profiles`: replaces profiles.dat with `profiles`.
std::expected<void, std::string> save_profiles(const std::vector<Profile>& profiles);

// `export_profiles`: writes `profiles` as an encrypted file at `file_path`.
std::expected<void, std::string> export_profiles(const std::vector<Profile>& profiles,
                                                 const std::string& file_path);

// `import_profiles`: the list in the encrypted file at `file_path`.
std::expected<std::vector<Profile>, std::string> import_profiles(const std::string& file_path);

}  // namespace orvane::profiles
