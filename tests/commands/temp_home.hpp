#pragma once

#include <filesystem>
#include <string>

namespace orvane::testing_support {

// A fresh, empty home folder for one test: HOME points at it and
// XDG_CONFIG_HOME is unset, so the profile file lands in <home>/.config/Orvane;
// no session bus is named (DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR unset),
// so there is no secret store unless the test starts its own afterwards.
// Removed with everything in it at the end of the test.
class TempHome {
  public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path profiles_file() const { return path_ / ".config/Orvane/profiles.dat"; }

  private:
    std::filesystem::path path_;
};

// Whole content of a file ("" when it cannot be read).
std::string file_content(const std::filesystem::path& path);
void write_content(const std::filesystem::path& path, const std::string& content);

}  // namespace orvane::testing_support
