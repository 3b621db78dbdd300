#pragma once

#include <cstdio>
#include <cstdlib>

namespace orvane::fuzz {

// Ends the run as a finding when a property of the code under test breaks:
// libFuzzer keeps the input and prints the property with the stack.
inline void require(bool holds, const char* property) {
    if (!holds) {
        std::fprintf(stderr, "broken property: %s\n", property);
        std::abort();
    }
}

}  // namespace orvane::fuzz
