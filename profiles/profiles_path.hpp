#pragma once

#include <filesystem>

namespace orvane::profiles {

// <configuration folder>/Orvane/profiles.dat, or ./Orvane/profiles.dat when no
// configuration folder is known. Creates the Orvane folder (mode 0700, since
// the file holds every saved password) and missing parents; failures are left
// for the following read or write to report.
std::filesystem::path get_profiles_path();

}  // namespace orvane::profiles
