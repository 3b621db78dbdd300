#include "common/openssl_error.hpp"

#include <openssl/err.h>

namespace orvane {

std::string openssl_error_text(std::string_view fallback) {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return std::string(fallback);
    }
    if (const char* reason = ERR_reason_error_string(code); reason != nullptr) {
        return reason;
    }
    // No reason text registered for the code: OpenSSL's own rendering of it.
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return buffer;
}

}  // namespace orvane
