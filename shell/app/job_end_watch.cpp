/*
 * Turns the stream of upload events into at most one end report per run, and words that report in
 * English or Italian. Each event is first examined by `watch` and then forwarded to the inner
 * sink, whatever the examination did. Start time, error and unchanged counts and page language
 * persist between events under one mutex; the end event combines them with its own payload into a
 * `JobEnd`, which the callback may later turn into text.
 */
#include "shell/app/job_end_watch.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace orvane::app {

namespace {

// A missing key, a negative number, a fraction or a string all count as 0, so a partly filled
// payload still yields a report.
std::uint32_t count_of(const nlohmann::json& payload, const char* key) {
    auto found = payload.find(key);
    return found != payload.end() && found->is_number_unsigned() ? found->get<std::uint32_t>() : 0;
}

// The singular for one, the plural for any other count (both languages).
std::string_view form(std::uint32_t n, std::string_view one, std::string_view other) {
    return n == 1 ? one : other;
}

}  // namespace

std::string job_end_text(const JobEnd& end) {
    const bool english = end.language == JobEnd::Language::en;
    switch (end.how) {
        case JobEnd::How::complete: {
            // The subtraction is unsigned, so `min` keeps it from wrapping: 10 files with 4
            // unchanged give 6 sent, while 3 files with 5 unchanged give 0.
            const std::uint32_t sent = end.files - std::min(end.unchanged, end.files);
            if (end.unchanged > 0 && sent == 0) {
                return english
                           ? "Upload complete: everything was already up to date, no files sent."
                           : "Upload completato: tutto era già aggiornato, nessun file inviato.";
            }
            if (end.unchanged > 0) {
                return english ? fmt::format("Upload complete: {} {} uploaded, {} unchanged.", sent,
                                             form(sent, "file", "files"), end.unchanged)
                               : fmt::format("Upload completato: {} file {}, {} {}.", sent,
                                             form(sent, "caricato", "caricati"), end.unchanged,
                                             form(end.unchanged, "invariato", "invariati"));
            }
            return english ? fmt::format("Upload complete: {} {} uploaded.", end.files,
                                         form(end.files, "file", "files"))
                           : fmt::format("Upload completato: {} file {}.", end.files,
                                         form(end.files, "caricato", "caricati"));
        }
        case JobEnd::How::complete_with_errors:
            return english ? fmt::format("Upload complete with {} {} in {} {}.", end.errors,
                                         form(end.errors, "error", "errors"), end.total,
                                         form(end.total, "file", "files"))
                           : fmt::format("Upload completato con {} {} su {} file.", end.errors,
                                         form(end.errors, "errore", "errori"), end.total);
        case JobEnd::How::cancelled:
            // The English noun agrees with the total, the Italian participle with the files done:
            // 1 of 5 gives "1 of 5 files uploaded" and "1 file su 5 caricato".
            return english ? fmt::format("Upload cancelled: {} of {} {} uploaded.", end.files,
                                         end.total, form(end.total, "file", "files"))
                           : fmt::format("Upload annullato: {} file su {} {}.", end.files,
                                         end.total, form(end.files, "caricato", "caricati"));
    }
    return {};
}

void JobEndWatch::emit(std::string_view event, std::string payload_json) noexcept {
    try {
        watch(event, payload_json);
    } catch (...) {  // a payload that cannot be read tells nothing; the page still gets it
    }
    // Forwarding comes last because it moves the payload that `watch` reads by reference.
    inner_.emit(event, std::move(payload_json));
}

// May throw on malformed JSON or from the callback; `emit` is noexcept and relies on its catch to
// absorb that.
void JobEndWatch::watch(std::string_view event, const std::string& payload_json) {
    if (auto language = page_language_of(event, payload_json)) {
        std::lock_guard lock(mutex_);
        language_ = *language;
        return;
    }
    const bool progress = event == "upload-progress";
    const bool ends = event == "upload-complete" || event == "upload-cancelled";
    if (!progress && !ends && event != "upload-bytes") {
        return;
    }
    // Filled under the lock but reported after it, so the callback can emit events itself without
    // deadlocking on the non-recursive mutex.
    std::optional<JobEnd> ended;
    {
        std::lock_guard lock(mutex_);
        const auto now = now_();
        // Whichever upload event comes first opens the run and clears the previous counts. An end
        // event with no run open starts one at the same instant, so it took zero time and stays
        // below any positive minimum.
        if (!started_) {
            started_ = now;
            errors_ = 0;
            unchanged_ = 0;
        }
        if (progress) {
            auto payload = nlohmann::json::parse(payload_json);
            const auto status = payload.value("status", std::string());
            if (status == "unchanged") {
                ++unchanged_;
            } else if (status != "success") {
                // Every status other than "success" and "unchanged" counts as an error, a missing
                // one included, since it reads as an empty string.
                ++errors_;
            }
            return;
        }
        // A bytes event has done its work once the run is open; its payload is never parsed here.
        if (!ends) {
            return;
        }
        auto payload = nlohmann::json::parse(payload_json);
        JobEnd end{};
        end.took = now - *started_;
        end.errors = errors_;
        end.unchanged = unchanged_;
        end.language = language_;
        if (event == "upload-cancelled") {
            end.how = JobEnd::How::cancelled;
            end.files = count_of(payload, "done");
            end.total = count_of(payload, "total");
        } else {
            // The outcome rests on the errors counted from progress events, not on the end event's
            // payload.
            end.how = errors_ > 0 ? JobEnd::How::complete_with_errors : JobEnd::How::complete;
            end.files = count_of(payload, "total_files");
            end.total = end.files;
        }
        // Closed even when the run is too short to report, so the next upload event starts fresh.
        started_.reset();
        // Strictly longer: with a minimum of 10 s, a run of exactly 10 s is not reported.
        if (end.took > min_duration_) {
            ended = end;
        }
    }
    if (ended && on_end_) {
        on_end_(*ended);
    }
}

}  // namespace orvane::app
