#pragma once

#include <expected>
#include <string>
#include <vector>

#include "common/failure.hpp"
#include "profiles/profile.hpp"

namespace orvane::profiles {

// Failures: a file that cannot be read, or whose content does not open, is
// local_read ("Read error: {}", "Parse error: {}", decrypt_data's messages,
// "JSON error: {}"); one that cannot be written is local_write ("Write error:
// {}"); the cipher's own failures are internal. A full disk or a refused
// permission tells the user so (local_disk_full, local_permission_denied).

// `load_profiles`: the list in profiles.dat; empty when the file does not exist.
std::expected<std::vector<Profile>, Failure> load_profiles();

// `save_profiles`: replaces profiles.dat with `profiles`.
std::expected<void, Failure> save_profiles(const std::vector<Profile>& profiles);

// `export_profiles`: writes `profiles` as an encrypted file at `file_path`.
std::expected<void, Failure> export_profiles(const std::vector<Profile>& profiles,
                                             const std::string& file_path);

// `import_profiles`: the list in the encrypted file at `file_path`.
std::expected<std::vector<Profile>, Failure> import_profiles(const std::string& file_path);

}  // namespace orvane::profiles
