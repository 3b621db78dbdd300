/*
 * Adds up a run's events into the counters that the progress and summary texts use. Members are
 * read leniently: one that is missing or of another type leaves a number as it was and makes a
 * text empty. Numbers in the events are absolute and replace the old value, while file outcomes
 * are counted one event at a time.
 */
#include "tools/cli/run_tally.hpp"

namespace orvane::cli {

namespace {

std::string text_member(const nlohmann::json& payload, const char* key) {
    auto found = payload.find(key);
    return found != payload.end() && found->is_string() ? found->get<std::string>() : "";
}

template <class Number>
void take_number(const nlohmann::json& payload, const char* key, Number& into) {
    auto found = payload.find(key);
    // Only values stored as unsigned pass, as the parser stores non-negative integers; negative
    // numbers and fractions are ignored.
    if (found != payload.end() && found->is_number_unsigned()) {
        into = found->get<Number>();
    }
}

}  // namespace

void RunTally::observe(std::string_view event, const nlohmann::json& payload) {
    if (!payload.is_object()) {
        return;
    }
    // Read before the name is checked, so whichever event carries byte counts updates them.
    take_number(payload, "bytes_done", bytes_done);
    take_number(payload, "bytes_total", bytes_total);
    if (event == "upload-progress") {
        take_number(payload, "total", total);
        // Each progress event counts as one file, so reported equals sent, unchanged, failed and
        // the other counts added together.
        ++reported;
        const std::string status = text_member(payload, "status");
        if (status == "success") {
            ++sent;
        } else if (status == "unchanged") {
            ++unchanged;
        } else if (status == "error") {
            ++failed;
            // The 21st failure still raises failed but is not listed.
            if (failures.size() < kListedFailures) {
                failures.push_back({text_member(payload, "filename"),
                                    text_member(payload, "message"), text_member(payload, "kind")});
            }
        } else {
            ++other[status];
        }
    } else if (event == "upload-complete") {
        completed = true;
        take_number(payload, "total_files", total);
        if (auto found = payload.find("unreadable"); found != payload.end() && found->is_array()) {
            unreadable = found->size();
        }
    } else if (event == "upload-cancelled") {
        cancelled = true;
        take_number(payload, "total", total);
        take_number(payload, "done", cancelled_done);
    }
}

}  // namespace orvane::cli
