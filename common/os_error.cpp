/*
 * Formats an error number as the system's text plus the number; the errno variant must run before
 * another call overwrites errno.
 */
#include "common/os_error.hpp"

#include <fmt/format.h>
#include <cerrno>

#include "common/platform.hpp"

namespace orvane {

std::string os_error_text(int error_number) {
    char buffer[256];
    const char* description = platform::error_description(error_number, buffer);
    return fmt::format("{} (os error {})", description, error_number);
}

std::string last_os_error_text() {
    return os_error_text(errno);
}

}  // namespace orvane
