/*
 * Decides what to do when a connection test reports a host key or a certificate. settle_trust
 * finds which of the two the test's JSON holds and passes it to the matching settle function,
 * which compares its fingerprint with the one from the command line. On a match the dispatcher is
 * asked to record the trust, and recorded() turns its answer into trusted or failed. Otherwise the
 * result is refused, with advice for the user and the details as JSON. No state is kept between
 * calls.
 */
#include "tools/cli/trust_up_front.hpp"

#include <fmt/format.h>

#include "tools/cli/dispatcher_call.hpp"
#include "transfer/trust/cert_pins.hpp"

namespace orvane::cli {

namespace {

using nlohmann::json;

// A missing key and a value that is not a string give the same fallback, so the callers can build
// their messages without checking each field first.
std::string text_of(const json& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

// The note is written by the caller before the outcome is known; when the dispatcher's answer is
// an error, the note is dropped and the error moves into failure.
TrustDecision recorded(commands::Answer answer, std::string note) {
    TrustDecision decision;
    if (!answer) {
        decision.result = TrustDecision::Result::failed;
        decision.failure = std::move(answer.error());
        return decision;
    }
    decision.result = TrustDecision::Result::trusted;
    decision.note = std::move(note);
    return decision;
}

// `config` must hold "host" and "port": operator[] on a const json object requires the key to
// exist and does not add it.
TrustDecision settle_host_key(commands::Dispatcher& dispatcher, const CommandLine& line,
                              const json& config, const json& key) {
    const std::string fingerprint = text_of(key, "fingerprint");
    const std::string type = text_of(key, "type");
    const bool changed = text_of(key, "status") == "changed";
    // The option must be given and must equal the fingerprint character for character; unlike the
    // certificate's, it is not normalized here.
    if (!line.trust_host_key.empty() && line.trust_host_key == fingerprint) {
        return recorded(call(dispatcher, "trust_host_key",
                             {{"host", config["host"]},
                              {"port", config["port"]},
                              {"key", text_of(key, "key")},
                              {"replace", changed}}),
                        fmt::format("Trusted the host key {} {} of {}, as --trust-host-key asks{}.",
                                    type, fingerprint, text_of(key, "name"),
                                    changed ? " (it replaces the one known_hosts held)" : ""));
    }
    TrustDecision decision;
    decision.result = TrustDecision::Result::refused;
    decision.json_members.emplace_back("host_key", key.dump());
    // A host can have several recorded keys, so they are joined as "type fingerprint, type
    // fingerprint". The text is used below just when the status is "changed".
    std::string recorded_keys;
    if (auto list = key.find("recorded"); list != key.end() && list->is_array()) {
        for (const json& entry : *list) {
            recorded_keys += fmt::format("{}{} {}", recorded_keys.empty() ? "" : ", ",
                                         text_of(entry, "type"), text_of(entry, "fingerprint"));
        }
    }
    decision.advice =
        changed ? fmt::format(
                      "The server's host key has changed: {} records {}, the server now "
                      "shows {} {}.",
                      text_of(key, "known_hosts"), recorded_keys, type, fingerprint)
                : fmt::format("The server's host key {} {} is not known.", type, fingerprint);
    if (!line.trust_host_key.empty()) {
        decision.advice += fmt::format(" It is not the key given with --trust-host-key ({}).",
                                       line.trust_host_key);
    } else {
        decision.advice += fmt::format(
            " If it is the server's (ask its administrator), trust it with --trust-host-key {}",
            fingerprint);
    }
    return decision;
}

TrustDecision settle_certificate(commands::Dispatcher& dispatcher, const CommandLine& line,
                                 const json& config, const json& certificate) {
    const std::string sha256 = text_of(certificate, "sha256");
    // The option is compared with the normalized form, so line.trust_certificate must already be
    // in that form. A fingerprint that cannot be normalized matches nothing and ends in a refusal,
    // while the messages and the dispatcher call keep the spelling the test reported.
    const auto normalized = transfer::normalize_sha256(sha256);
    // The problems become one list for the advice; with none reported, the advice says "not
    // trusted" instead.
    std::string problems;
    if (auto list = certificate.find("problems"); list != certificate.end() && list->is_array()) {
        for (const json& problem : *list) {
            problems += (problems.empty() ? "" : ", ") +
                        (problem.is_string() ? problem.get<std::string>() : "");
        }
    }
    const std::string described =
        fmt::format("{}, issued by {}, valid {} to {}", text_of(certificate, "subject"),
                    text_of(certificate, "issuer"), text_of(certificate, "not_before"),
                    text_of(certificate, "not_after"));
    if (!line.trust_certificate.empty() && normalized && *normalized == line.trust_certificate) {
        return recorded(
            call(dispatcher, "trust_certificate",
                 {{"host", config["host"]}, {"port", config["port"]}, {"sha256", sha256}}),
            fmt::format("Trusted the certificate SHA256:{} ({}) for {}:{}, as --trust-certificate "
                        "asks.",
                        sha256, described, text_of(config, "host"), config["port"].dump()));
    }
    TrustDecision decision;
    decision.result = TrustDecision::Result::refused;
    decision.json_members.emplace_back("certificate", certificate.dump());
    decision.advice =
        fmt::format("The server's certificate ({}; {}) has the SHA-256 fingerprint {}.", described,
                    problems.empty() ? "not trusted" : problems, sha256);
    if (!line.trust_certificate.empty()) {
        decision.advice += fmt::format(" It is not the one given with --trust-certificate ({}).",
                                       line.trust_certificate);
    } else {
        decision.advice += fmt::format(
            " If it is the server's (ask its administrator), trust it with --trust-certificate "
            "SHA256:{}",
            sha256);
    }
    return decision;
}

}  // namespace

// The host key is looked for first, so an answer holding both objects is settled by the key alone.
// An answer that is no object, or has neither member as an object, gives the default result
// `nothing`, and the dispatcher is not called.
TrustDecision settle_trust(commands::Dispatcher& dispatcher, const CommandLine& line,
                           const json& config, const json& connection_test) {
    if (!connection_test.is_object()) {
        return {};
    }
    if (auto key = connection_test.find("host_key");
        key != connection_test.end() && key->is_object()) {
        return settle_host_key(dispatcher, line, config, *key);
    }
    if (auto certificate = connection_test.find("certificate");
        certificate != connection_test.end() && certificate->is_object()) {
        return settle_certificate(dispatcher, line, config, *certificate);
    }
    return {};
}

}  // namespace orvane::cli
