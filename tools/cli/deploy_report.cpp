/*
 * Turns what happens during a run into text for one of three readers: a person at a terminal, a
 * plain log, or a program that reads JSON lines. A form is chosen first, a report is built for it,
 * and the report then takes notes, events and diagnostics as they come until one last call writes
 * the ending. The two readable forms share the same ending text, while the JSON form closes with a
 * single result object. The reports keep drawing state between calls and take no lock, so their
 * calls must not overlap. The streams are borrowed and stay open.
 */
#include "tools/cli/deploy_report.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "common/json_text.hpp"
#include "tools/cli/progress_text.hpp"

namespace orvane::cli {

namespace {

using namespace std::chrono_literals;

// The line is written by length, because a view need not end in a NUL. The flush makes it appear
// at once even when the stream is a pipe or a file.
void put_line(std::FILE* stream, std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// The lines that end a run, the same on a terminal and in a log.
void write_ending(std::FILE* out, std::FILE* err, const RunTally& tally, const Outcome& outcome) {
    // Three statuses print their ending on `out` and return. Any other status leaves the switch
    // for the failure text and the advice, which go to `err`.
    switch (outcome.status) {
        case ExitStatus::done:
            if (!outcome.sent_files) {
                return;  // the check said it in its note
            }
            put_line(out, "Done: " + summary_line(tally, outcome.elapsed));
            return;
        case ExitStatus::partial:
            put_line(out, "Finished with errors: " + summary_line(tally, outcome.elapsed));
            for (const FailedFile& file : tally.failures) {
                put_line(out, fmt::format("  failed: {}: {}{}", file.name, file.message,
                                          file.kind.empty() ? "" : " (" + file.kind + ")"));
            }
            // The list of failures can be shorter than the count: with 25 failed and 20 listed,
            // this prints "and 5 more". The test also keeps the unsigned subtraction from
            // wrapping.
            if (tally.failed > tally.failures.size()) {
                put_line(out, fmt::format("  and {} more", tally.failed - tally.failures.size()));
            }
            if (tally.unreadable > 0) {
                put_line(out, fmt::format("  {} entries of the folder could not be read and were "
                                          "not sent",
                                          tally.unreadable));
            }
            return;
        case ExitStatus::cancelled:
            // Without a cancellation in the tally, as when the run stops before the upload, there
            // are no counts worth printing.
            if (tally.cancelled) {
                put_line(out, fmt::format("Cancelled: {} of {} files were done.",
                                          tally.cancelled_done, tally.total));
            } else {
                put_line(out, "Cancelled.");
            }
            return;
        default:
            break;
    }
    if (outcome.failure) {
        put_line(err, "orvane-cli: " + outcome.failure->text);
    }
    if (!outcome.advice.empty()) {
        put_line(err, outcome.advice);
    }
}

// Plain lines for a CI log: the steps, a progress line every ten seconds,
// the summary.
class PlainReport final : public DeployReport {
  public:
    PlainReport(std::FILE* out, std::FILE* err) : out_(out), err_(err) {}

    void note(std::string_view line) override { put_line(out_, line); }

    void event(std::string_view, const std::string&, const RunTally& tally,
               std::chrono::milliseconds elapsed) override {
        // `last_line_` starts at zero, so a run under ten seconds prints no progress. Events at 4,
        // 11, 19 and 21 seconds print at 11 and 21. Once the tally is completed or cancelled, the
        // ending gives the figures instead.
        if (elapsed - last_line_ >= kEvery && !tally.completed && !tally.cancelled) {
            last_line_ = elapsed;
            put_line(out_, "progress: " + progress_line(tally, elapsed));
        }
    }

    void diagnostic(std::string_view line) override { put_line(err_, line); }

    void finished(const RunTally& tally, const Outcome& outcome) override {
        write_ending(out_, err_, tally, outcome);
    }

  private:
    static constexpr std::chrono::milliseconds kEvery = 10s;
    std::FILE* out_;
    std::FILE* err_;
    std::chrono::milliseconds last_line_{0};
};

// One line redrawn in place at most ten times a second; steps and the
// engine's own lines go above it.
class TerminalReport final : public DeployReport {
  public:
    TerminalReport(std::FILE* out, std::FILE* err) : out_(out), err_(err) {}

    // The progress line has no newline after it, so it is erased first, the note takes its row,
    // and the progress is drawn again below.
    void note(std::string_view line) override {
        clear();
        put_line(out_, line);
        redraw();
    }

    void event(std::string_view name, const std::string&, const RunTally& tally,
               std::chrono::milliseconds elapsed) override {
        const bool last = name == "upload-complete" || name == "upload-cancelled";
        // A skipped event loses nothing, since the next one brings a tally that already includes
        // it. After a draw at 0 ms, an event at 60 ms is skipped and one at 130 ms is drawn. The
        // first event and the last are exempt from the gap.
        if (!last && shown_ && elapsed - drawn_at_ < kRedrawGap) {
            return;
        }
        drawn_at_ = elapsed;
        line_ = progress_line(tally, elapsed);
        draw();
        // The newline leaves the final figures on the screen, and emptying `line_` keeps a later
        // note from drawing them again.
        if (last) {
            std::fputc('\n', out_);
            std::fflush(out_);
            shown_ = false;
            line_.clear();
        }
    }

    void diagnostic(std::string_view line) override {
        clear();
        // This goes to `out_`, not `err_`: on one stream, the erasing, the text and the redrawing
        // stay in order.
        put_line(out_, line);
        redraw();
    }

    void finished(const RunTally& tally, const Outcome& outcome) override {
        // An upload that fails may send no closing event, so the progress line can still be open
        // here and must be ended before the summary.
        if (shown_) {
            std::fputc('\n', out_);
            shown_ = false;
        }
        write_ending(out_, err_, tally, outcome);
    }

  private:
    static constexpr std::chrono::milliseconds kRedrawGap = 100ms;

    // The terminal's width, so that the line never wraps (a wrapped line
    // cannot be redrawn in place).
    std::size_t width() const {
        winsize size{};
        // One column stays free, so 80 columns give 79. The fallback covers a stream that is no
        // terminal and a terminal that reports no usable width.
        if (::ioctl(::fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_col > 1) {
            return size.ws_col - 1U;
        }
        return 79;
    }

    void clear() {
        if (shown_) {
            std::fputs("\r\x1b[K", out_);
        }
    }

    void draw() {
        // Only a copy is cut; `line_` keeps the full text, so a redraw after the window grows can
        // show more of it.
        std::string shown = line_.substr(0, width());
        std::fputs("\r\x1b[K", out_);
        std::fwrite(shown.data(), 1, shown.size(), out_);
        std::fflush(out_);
        shown_ = true;
    }

    void redraw() {
        // An empty `line_` means that no upload progress is current: before the first event or
        // after the last one.
        if (!line_.empty()) {
            draw();
        } else {
            shown_ = false;
        }
    }

    std::FILE* out_;
    std::FILE* err_;
    std::string line_;
    // True while the cursor stands at the end of a progress line that has no newline yet.
    bool shown_ = false;
    std::chrono::milliseconds drawn_at_{0};
};

// The engine's events as invoke prints them, then one result line.
class JsonReport final : public DeployReport {
  public:
    explicit JsonReport(std::FILE* out) : out_(out) {}

    // Notes and diagnostics are dropped in this form, so that each line on the output is a JSON
    // object.
    void note(std::string_view) override {}

    void event(std::string_view name, const std::string& payload, const RunTally&,
               std::chrono::milliseconds) override {
        std::string line = "{\"event\":";
        append_json_string(line, name);
        line += ",\"payload\":";
        // The payload is inserted without escaping, so it must be valid JSON with no line break,
        // or the one-object-per-line form breaks.
        line += payload;  // compact JSON already
        line += '}';
        put_line(out_, line);
    }

    void diagnostic(std::string_view) override {}

    void finished(const RunTally& tally, const Outcome& outcome) override {
        put_line(out_, json_result(tally, outcome));
    }

  private:
    std::FILE* out_;
};

}  // namespace

OutputForm output_form(bool json) {
    if (json) {
        return OutputForm::json;
    }
    const char* term = std::getenv("TERM");
    // A terminal that is "dumb" or has no TERM gets plain lines, because the live line depends on
    // escape codes.
    if (::isatty(STDOUT_FILENO) == 1 && term != nullptr && std::string_view(term) != "dumb") {
        return OutputForm::terminal;
    }
    return OutputForm::plain;
}

std::unique_ptr<DeployReport> make_report(OutputForm form, std::FILE* out, std::FILE* err) {
    switch (form) {
        case OutputForm::terminal:
            return std::make_unique<TerminalReport>(out, err);
        case OutputForm::json:
            return std::make_unique<JsonReport>(out);
        case OutputForm::plain:
            break;
    }
    return std::make_unique<PlainReport>(out, err);
}

std::string json_result(const RunTally& tally, const Outcome& outcome) {
    JsonWriter out;
    out.begin_object().key("result").begin_object();
    out.member("status", status_name(outcome.status))
        .member("exit_status", static_cast<int>(outcome.status));
    if (outcome.failure) {
        out.member("error", outcome.failure->text);
        if (const auto kind = error_kind_name(outcome.failure->error_kind()); !kind.empty()) {
            out.member("kind", kind);
        }
    }
    if (outcome.sent_files) {
        out.member("files", tally.total)
            .member("sent", tally.sent)
            .member("unchanged", tally.unchanged)
            .member("failed", tally.failed);
        for (const auto& [status, count] : tally.other) {
            out.member(status, count);
        }
        out.member("unreadable", tally.unreadable).member("bytes", tally.bytes_done);
        // Written raw to keep exactly three decimals: 12345 ms becomes 12.345.
        out.key("seconds").raw(
            fmt::format("{:.3f}", static_cast<double>(outcome.elapsed.count()) / 1000.0));
    }
    // These values are JSON text already, so they go in raw; a quoted string would hide their
    // structure.
    for (const auto& [key, json] : outcome.json_members) {
        out.key(key).raw(json);
    }
    out.end_object().end_object();
    return std::move(out).text();
}

}  // namespace orvane::cli
