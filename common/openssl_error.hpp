#pragma once

#include <string>
#include <string_view>

namespace orvane {

// The text of the oldest error in this thread's OpenSSL error queue (its root
// cause; later entries repeat it from higher up), or `fallback` when the queue
// is empty. Empties the queue either way.
std::string openssl_error_text(std::string_view fallback);

}  // namespace orvane
