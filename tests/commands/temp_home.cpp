#include "tests/commands/temp_home.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace orvane::testing_support {

TempHome::TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-home-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
    ::setenv("HOME", path_.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    // No desktop session either: the secret store is none unless the test
    // starts one of its own, and a developer's keyring is never touched.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("XDG_RUNTIME_DIR");
}

TempHome::~TempHome() {
    std::error_code ignored;
    // Tests may leave folders without permissions behind.
    for (auto& entry : std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ignored)) {
        // is_directory and chmod both follow links, so without the second test a link would change
        // the mode of a folder outside the home.
        if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
            ::chmod(entry.path().c_str(), 0700);
        }
    }
    std::filesystem::remove_all(path_, ignored);
}

std::string file_content(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_content(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

}  // namespace orvane::testing_support
