#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"
#include "tools/cli/command_line.hpp"

namespace orvane::cli {

// What became of a refused connection test's host key or certificate.
struct TrustDecision {
    enum class Result {
        trusted,  // it was the one given up front, and is trusted now: test again
        refused,  // another one, or none given: the fingerprint is in `advice`
        failed,   // recording the trust failed (`failure`)
        nothing,  // the refusal was not about trust
    };
    Result result = Result::nothing;
    std::string note;    // trusted: what was trusted, for the output
    std::string advice;  // refused: the fingerprint, and how to trust it
    std::optional<Failure> failure;
    // refused: "host_key" or "certificate" and its details as JSON text.
    std::vector<std::pair<std::string, std::string>> json_members;
};

// The page's trust flow without the dialog: the answer of `test_connection`
// for `config` (a refusal with a host key or a certificate) is settled by what
// the command line trusts up front (--trust-host-key, --trust-certificate):
// when the fingerprint is that one, it is recorded with trust_host_key or
// trust_certificate, as the page's dialogs do (a changed host key replaced);
// any other is refused with its fingerprint.
TrustDecision settle_trust(commands::Dispatcher& dispatcher, const CommandLine& line,
                           const nlohmann::json& config, const nlohmann::json& connection_test);

}  // namespace orvane::cli
