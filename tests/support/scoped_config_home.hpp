#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace orvane::testing {

// The configuration folder inside the test's HOME, whatever the caller's environment says.
class ScopedConfigHome {
  public:
    explicit ScopedConfigHome(const std::filesystem::path& home) {
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) {
            saved_ = old;
        }
        ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    }
    ~ScopedConfigHome() {
        if (saved_) {
            ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
    }

  private:
    std::optional<std::string> saved_;
};

}  // namespace orvane::testing
