/*
 * Maps each certificate problem to a fixed text name; the switch has no default, so compilers can
 * warn about an enumerator without a case.
 */
#include "transfer/trust/trust_report.hpp"

namespace orvane::transfer {

const char* problem_name(CertificateProblem problem) {
    switch (problem) {
        case CertificateProblem::unknown_issuer:
            return "unknown_issuer";
        case CertificateProblem::expired:
            return "expired";
        case CertificateProblem::other_name:
            return "other_name";
        case CertificateProblem::changed:
            return "changed";
        case CertificateProblem::other:
            break;
    }
    // Also covers values outside the enumerators.
    return "other";
}

}  // namespace orvane::transfer
