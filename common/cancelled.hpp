#pragma once

#include "common/failure.hpp"

namespace orvane {

// What an upload stopped on the user's request answers.
inline constexpr const char* kUploadCancelled = "Upload annullato.";

inline Failure cancelled_failure() {
    return Failure{Failure::Kind::cancelled, kUploadCancelled};
}

}  // namespace orvane
