/*
 * Carries a deploy or a connection check from its first contact with the server to its exit
 * status, by sending commands to the dispatcher. Both runs loop around the first contact: a
 * refusal over a host key or a certificate may be settled once, and the contact is then tried
 * again. A deploy goes on to the upload, and its final status comes from the command's answer
 * together with the sink's tally. Every path finishes the sink exactly once, and copies the status
 * first because the outcome is moved into it.
 */
#include "tools/cli/deploy_run.hpp"

#include <fmt/format.h>

#include <optional>

#include "tools/cli/deploy_sink.hpp"
#include "tools/cli/dispatcher_call.hpp"
#include "tools/cli/stderr_relay.hpp"
#include "tools/cli/trust_up_front.hpp"

namespace orvane::cli {

namespace {

using nlohmann::json;

// These two kinds are the ones a trust decision can resolve; for the others a second attempt would
// change nothing.
bool is_trust_refusal(const Failure& failure) {
    const ErrorKind kind = failure.error_kind();
    return kind == ErrorKind::certificate || kind == ErrorKind::host_key;
}

// What the user can do about a failure of this kind, where there is something.
std::string advice_for(ErrorKind kind) {
    if (kind == ErrorKind::tls_required) {
        return "The server logs in over TLS only: use ftps://, or --protocol ftps.";
    }
    return "";
}

Outcome failed_with(Failure failure, Phase phase) {
    Outcome outcome;
    outcome.status = exit_status_of(failure, phase);
    // The kind is read before the failure is moved into the outcome on the next line.
    outcome.advice = advice_for(failure.error_kind());
    outcome.failure = std::move(failure);
    return outcome;
}

// The outcome of a trust decision that did not end in trust.
Outcome untrusted(TrustDecision decision, Failure refusal) {
    // A decision that itself failed reports its own failure in place of the server's refusal, with
    // a status worked out for the connect phase. Otherwise the refusal stands, along with the
    // decision's advice and JSON members.
    if (decision.result == TrustDecision::Result::failed && decision.failure) {
        return failed_with(std::move(*decision.failure), Phase::connect);
    }
    Outcome outcome;
    outcome.status = ExitStatus::trust_refused;
    outcome.failure = std::move(refusal);
    outcome.advice = std::move(decision.advice);
    outcome.json_members = std::move(decision.json_members);
    return outcome;
}

// The answer of test_connection as an object; nothing when it is not one.
std::optional<json> connection_test(commands::Dispatcher& dispatcher, const json& config,
                                    const SignalStop& stop) {
    auto answer = call(dispatcher, "test_connection", {{"config", config}}, stop);
    if (!answer) {
        return std::nullopt;
    }
    // Parsing with exceptions off turns bad text into a discarded value, which is no object, so it
    // ends as "nothing" just like a failed call.
    json result = json::parse(*answer, nullptr, false);
    if (!result.is_object()) {
        return std::nullopt;
    }
    return result;
}

// The remote check, with one round of trust settled when it is refused for
// a host key or a certificate. The destination's existence, or how it ended.
std::expected<bool, Outcome> check_destination(commands::Dispatcher& dispatcher,
                                               const CommandLine& line, const json& config,
                                               DeploySink& sink, const SignalStop& stop) {
    // Limits the loop to one settled round. If the first check is refused for its host key and
    // trust is settled, the second check decides: a further refusal is returned as a connect
    // failure.
    bool trust_settled = false;
    for (;;) {
        auto answer = call(dispatcher, "check_remote_dir", {{"config", config}});
        if (answer) {
            // The answer is JSON text, so the boolean is compared as the word.
            return *answer == "true";
        }
        if (!is_trust_refusal(answer.error()) || trust_settled) {
            return std::unexpected(failed_with(std::move(answer.error()), Phase::connect));
        }
        // The check says no; the connection test says what was shown.
        auto tested = connection_test(dispatcher, config, stop);
        TrustDecision decision =
            tested ? settle_trust(dispatcher, line, config, *tested) : TrustDecision{};
        if (decision.result != TrustDecision::Result::trusted) {
            return std::unexpected(untrusted(std::move(decision), std::move(answer.error())));
        }
        sink.note(decision.note);
        trust_settled = true;
    }
}

// For the first three options the presence of the key counts, not its value. A config with
// "update" and 4 "connections" gives "only what changed, published at the end, 4 connections", as
// a missing "publish" is not "direct".
std::string deploy_options_text(const json& config) {
    std::string text;
    const auto add = [&](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
    if (config.contains("update")) {
        add("only what changed");
    }
    if (config.contains("delete_stale")) {
        add("stale files removed");
    }
    if (config.contains("dry_run")) {
        add("dry run: nothing is changed");
    }
    add(config.value("publish", "") == "direct" ? "each file published as it arrives"
                                                : "published at the end");
    if (config.contains("connections")) {
        add(fmt::format("{} connections", config["connections"].get<unsigned>()));
    }
    return text;
}

}  // namespace

ExitStatus run_deploy(commands::Dispatcher& dispatcher, const CommandLine& line, const json& config,
                      DeploySink& sink, const SignalStop& stop, OutputForm form) {
    auto exists = check_destination(dispatcher, line, config, sink, stop);
    if (!exists) {
        // A signal during the check can surface as an ordinary failure. Changing the status makes
        // the readable reports say "Cancelled." instead of printing that failure.
        if (stop.signalled()) {
            exists.error().status = ExitStatus::cancelled;
        }
        const ExitStatus status = exists.error().status;
        sink.finish(std::move(exists.error()));
        return status;
    }
    // The check may succeed although a signal has arrived; the run then ends before anything is
    // uploaded.
    if (stop.signalled()) {
        sink.finish(cancelled_outcome());
        return ExitStatus::cancelled;
    }
    // `config` must hold "remote_path" as a string, because indexing a const object does not
    // create a missing key.
    sink.note(fmt::format(
        "{} {} ({}).",
        *exists ? "The folder exists on the server:" : "The folder is new on the server:",
        config["remote_path"].get<std::string>(), deploy_options_text(config)));

    commands::Answer answer;
    // Started only now, so that the time spent on connecting and settling trust does not count in
    // the speed or the summary.
    sink.start_clock();
    {
        // On a terminal the engine's own lines go above the progress line.
        std::optional<StderrRelay> relay;
        // The relay lives only as long as the upload call. It is gone before the sink is finished,
        // so no relayed line can follow the summary.
        if (form == OutputForm::terminal) {
            relay.emplace([&sink](std::string_view text) { sink.diagnostic(text); });
        }
        answer = call(dispatcher, "upload_folder", {{"config", config}}, stop);
    }
    Outcome outcome;
    if (!answer) {
        outcome = failed_with(std::move(answer.error()), Phase::upload);
    } else {
        // A successful answer does not mean that all files arrived; the tally tells whether some
        // failed or were left out.
        outcome.status = sink.tally().incomplete() ? ExitStatus::partial : ExitStatus::done;
    }
    const ExitStatus status = outcome.status;
    sink.finish(std::move(outcome));
    return status;
}

ExitStatus run_check(commands::Dispatcher& dispatcher, const CommandLine& line, const json& config,
                     DeploySink& sink, const SignalStop& stop) {
    bool trust_settled = false;
    for (;;) {
        auto tested = connection_test(dispatcher, config, stop);
        if (!tested) {
            Outcome outcome;
            outcome.sent_files = false;
            outcome.status = ExitStatus::failed;
            outcome.failure =
                Failure{Failure::Kind::internal, "the connection test gave no answer"};
            sink.finish(std::move(outcome));
            return ExitStatus::failed;
        }
        const json& result = *tested;
        Outcome outcome;
        outcome.sent_files = false;
        // A missing "ok" counts as a refusal. On success the whole answer is kept for the JSON
        // result as "connection".
        if (result.value("ok", false)) {
            outcome.json_members.emplace_back("connection", result.dump());
            sink.note(
                fmt::format("Connected and logged in; the folder {} {}.",
                            config["remote_path"].get<std::string>(),
                            result.value("path_exists", false) ? "exists" : "does not exist yet"));
            sink.finish(std::move(outcome));
            return ExitStatus::done;
        }
        // The test's refusal as a failure: its text, and a kind that
        // says whether it was about trust.
        const std::string kind = result.value("kind", "");
        Failure refusal{Failure::Kind::refused, result.value("error", "")};
        if (kind == "cancelled") {
            refusal.kind = Failure::Kind::cancelled;
        } else if (kind == "host_key") {
            refusal.kind = Failure::Kind::host_key;
        } else if (kind == "certificate") {
            // The temporary copies the text before the assignment replaces `refusal`. The error
            // kind is given explicitly so that `is_trust_refusal` recognises it.
            refusal = Failure{Failure::Kind::tls, refusal.text, ErrorKind::certificate};
        }
        // After one settled round no second decision is sought; a default one takes its place, so
        // the loop cannot go on asking.
        TrustDecision decision =
            trust_settled ? TrustDecision{} : settle_trust(dispatcher, line, config, result);
        if (decision.result == TrustDecision::Result::trusted) {
            sink.note(decision.note);
            trust_settled = true;
            continue;
        }
        // A refusal that has nothing to do with trust ends here as cancelled or not connected. A
        // trust refusal goes to the other branch even when no decision was made.
        if (decision.result == TrustDecision::Result::nothing && !is_trust_refusal(refusal)) {
            // Every other refusal of the test is a failure to connect or log in.
            outcome.status = refusal.kind == Failure::Kind::cancelled ? ExitStatus::cancelled
                                                                      : ExitStatus::not_connected;
            outcome.failure = std::move(refusal);
            // Compared by name, because `refusal` carries only the general refused kind in this
            // case.
            if (kind == error_kind_name(ErrorKind::tls_required)) {
                outcome.advice = advice_for(ErrorKind::tls_required);
            }
            outcome.json_members.emplace_back("connection", result.dump());
        } else {
            outcome = untrusted(std::move(decision), std::move(refusal));
            // `untrusted` returns a new outcome with the default `sent_files`, so the flag must be
            // cleared again or the result would show file counts.
            outcome.sent_files = false;
        }
        const ExitStatus status = outcome.status;
        sink.finish(std::move(outcome));
        return status;
    }
}

}  // namespace orvane::cli
