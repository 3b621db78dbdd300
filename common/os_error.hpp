#pragma once

#include <string>

namespace orvane {

// The operating system's description of an error number in the form users see
// everywhere: "Connection refused (os error 111)".
std::string os_error_text(int error_number);

// os_error_text(errno), read at the call.
std::string last_os_error_text();

}  // namespace orvane
