#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "common/failure.hpp"

namespace orvane::profiles {

// Profile and export files are small; nothing larger is read (see
// read_text_file in common/text_file.hpp).
inline constexpr std::uint64_t kMaxProfilesFile = std::uint64_t{16} << 20;

// Keeps the file at `path` under the first free name of "<path>.bak",
// "<path>.bak.1", "<path>.bak.2", ... (as a hard link when the file system
// allows, so `path` itself stays in place). Returns the name used; failures
// are of kind local_write.
std::expected<std::filesystem::path, Failure> keep_as_backup(const std::filesystem::path& path);

}  // namespace orvane::profiles
