#pragma once

// The connection data of the real test servers, as the ctest fixture writes
// it: KEY=VALUE lines in the file named by ORVANE_TEST_SERVERS. A test that
// asks for it without the servers running fails (it never passes or skips
// with nothing checked).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace orvane::testing {

// The KEY=VALUE lines of a servers.env file (empty when there is none).
inline std::map<std::string, std::string> read_servers_env_file(const std::string& file) {
    std::map<std::string, std::string> values;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        auto equals = line.find('=');
        if (equals != std::string::npos) {
            values[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return values;
}

inline std::map<std::string, std::string> read_test_servers_env() {
    const char* file = std::getenv("ORVANE_TEST_SERVERS");
    if (file == nullptr) {
        ADD_FAILURE() << "ORVANE_TEST_SERVERS is not set: this suite needs the real test servers; "
                         "run it through ctest, whose fixture `servers` starts them";
        return {};
    }
    std::map<std::string, std::string> values = read_servers_env_file(file);
    if (values.empty()) {
        ADD_FAILURE() << "no test server data in " << file
                      << ": scripts/test-servers.sh start did not finish";
    }
    return values;
}

}  // namespace orvane::testing
