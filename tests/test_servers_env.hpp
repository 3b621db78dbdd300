#pragma once

// The connection data of the real test servers, as the ctest fixture writes
// it: KEY=VALUE lines in the file named by ORVANE_TEST_SERVERS. Empty when the
// variable is not set (the test was not started through ctest).

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace orvane::testing {

inline std::map<std::string, std::string> read_test_servers_env() {
    std::map<std::string, std::string> values;
    const char* file = std::getenv("ORVANE_TEST_SERVERS");
    if (file == nullptr) {
        return values;
    }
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

}  // namespace orvane::testing
