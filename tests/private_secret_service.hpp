#pragma once

// A Secret Service of the test's own: a private D-Bus session bus and a
// gnome-keyring-daemon on it (scripts/servers/secret-service.sh), in a
// temporary folder, stopped and removed when the object goes. Each test
// process starts its own, so cases run side by side.
//
// libsecret talks over GLib's one session connection per process, made from
// DBUS_SESSION_BUS_ADDRESS the first time and kept: a test points it at the
// private bus before anything connects, and a process can use one such
// service only. ctest runs each case in a process of its own; run the
// program by hand with --gtest_filter naming one case.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/child_process.hpp"

namespace orvane::testing {

class PrivateSecretService {
  public:
    // `mode`: "unlocked", "bare" (a keyring daemon with no login keyring) or
    // "bus" (the bus alone).
    explicit PrivateSecretService(const std::string& mode = "unlocked") {
        static int started_in_this_process = 0;
        if (++started_in_this_process > 1) {
            ADD_FAILURE() << "a second private Secret Service in one process: GLib keeps the "
                             "first session bus; run one case per process (ctest does)";
        }
        char pattern[] = "/tmp/orvane-secrets-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            ADD_FAILURE() << "no temporary folder for the Secret Service";
            return;
        }
        state_ = pattern;
        run({"start", state_, mode});
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus().c_str(), 1);
    }
    PrivateSecretService(const PrivateSecretService&) = delete;
    PrivateSecretService& operator=(const PrivateSecretService&) = delete;
    ~PrivateSecretService() {
        if (!state_.empty()) {
            run({"stop", state_});
            std::error_code ignored;
            std::filesystem::remove_all(state_, ignored);
        }
    }

    // A new keyring daemon on the same bus and keyrings, unlocked, as after
    // the user logs in again; "read-only": its keyrings folder read-only.
    void restart(const std::string& how = {}) {
        std::vector<std::string> arguments{"restart", state_};
        if (!how.empty()) {
            arguments.push_back(how);
        }
        run(arguments);
    }

    // Locks the login keyring as the desktop does (screen lock, idle time):
    // no prompt is needed for that.
    void lock() { run({"lock", state_}); }

    std::string bus() const { return value("ORVANE_TEST_SECRET_BUS"); }
    pid_t keyring_pid() const { return std::stoi(value("ORVANE_TEST_SECRET_KEYRING_PID")); }
    const std::string& state_folder() const { return state_; }

  private:
    void run(const std::vector<std::string>& arguments) {
        auto result = testing_support::run_program(ORVANE_SECRET_SERVICE_SCRIPT, arguments);
        ASSERT_EQ(result.exit_status, 0) << "secret-service.sh " << arguments.front() << ":\n"
                                         << result.out << result.err;
        env_.clear();
        std::ifstream in(state_ + "/secret-service.env");
        std::string line;
        while (std::getline(in, line)) {
            auto equals = line.find('=');
            if (equals != std::string::npos) {
                env_[line.substr(0, equals)] = line.substr(equals + 1);
            }
        }
    }

    std::string value(const std::string& name) const {
        auto found = env_.find(name);
        return found == env_.end() ? std::string() : found->second;
    }

    std::string state_;
    std::map<std::string, std::string> env_;
};

}  // namespace orvane::testing
