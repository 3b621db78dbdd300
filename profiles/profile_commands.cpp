// Placeholder until the encrypted store lands.
#include "profiles/profile_commands.hpp"

namespace orvane::profiles {

std::expected<std::vector<Profile>, std::string> load_profiles() {
    return std::unexpected(std::string("not implemented yet"));
}
std::expected<void, std::string> save_profiles(const std::vector<Profile>&) {
    return std::unexpected(std::string("not implemented yet"));
}
std::expected<void, std::string> export_profiles(const std::vector<Profile>&, const std::string&) {
    return std::unexpected(std::string("not implemented yet"));
}
std::expected<std::vector<Profile>, std::string> import_profiles(const std::string&) {
    return std::unexpected(std::string("not implemented yet"));
}

}  // namespace orvane::profiles
