#pragma once

#include <cstdint>
#include <string>

namespace orvane::profiles {

// Where a profile's password is kept. JSON key "passwordKept", written only
// when the password is not in the file, so a profile whose password is in the
// file is the record earlier versions read and write.
enum class PasswordKept {
    file,   // in `password`, as always (no key)
    store,  // in the system's secret store; `password` is empty ("store")
    ask,    // nowhere: asked at each connection; `password` is empty ("ask")
};

// One saved server connection. The back end checks no value; it carries lists
// of profiles between the page and the encrypted files, and moves passwords
// between the files and the system's secret store.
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
    PasswordKept password_kept = PasswordKept::file;

    bool operator==(const Profile&) const = default;
};

}  // namespace orvane::profiles
