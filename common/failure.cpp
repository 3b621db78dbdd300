/*
 * Maps errno values to causes a user can act on and builds failures from them.
 */
#include "common/failure.hpp"

#include <cerrno>

#include "common/os_error.hpp"

namespace orvane {

ErrorKind local_error_kind(int error_number) {
    switch (error_number) {
        case ENOSPC:
        case EDQUOT:
            return ErrorKind::local_disk_full;
        case EACCES:
        case EPERM:
        case EROFS:
            return ErrorKind::local_permission_denied;
        default:
            return ErrorKind::unknown;
    }
}

// Text and cause come from the same number: ENOSPC gives local_disk_full whatever kind the caller
// passes.
Failure local_file_failure(Failure::Kind kind, int error_number) {
    return Failure{kind, os_error_text(error_number), local_error_kind(error_number)};
}

}  // namespace orvane
