#pragma once

#include <cstdint>
#include <string>

namespace orvane::profiles {

// One saved server connection. The back end never checks or edits a value; it
// only carries lists of profiles between the page and the encrypted files.
struct Profile {
    std::string id;
    std::string name;
    std::string host;
    std::string username;
    std::string password;
    std::uint16_t port = 0;
    std::string protocol;
    std::string base_path;    // JSON key "basePath"
    std::string product;      // empty when nothing was installed yet
    std::string custom_path;  // JSON key "customPath"

    bool operator==(const Profile&) const = default;
};

}  // namespace orvane::profiles
