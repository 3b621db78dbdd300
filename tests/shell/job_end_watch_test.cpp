// The shell's watch on upload runs: a run that took longer than the limit
// tells how it ended, in the page's language; every event still reaches the
// page unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/app/job_end_watch.hpp"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;

// Stands in for the page behind the watch. Each event is kept as one string, the name and the
// payload joined by a space, in order of arrival, so a test can compare the whole sequence with
// what it sent.
class KeptEvents final : public EventSink {
  public:
    void emit(std::string_view event, std::string payload_json) noexcept override {
        seen.push_back(std::string(event) + " " + payload_json);
    }
    std::vector<std::string> seen;
};

// A watch over `page` on a clock the test moves, keeping what it told.
struct Watched {
    // Must stay above `watch`: members are initialised in declaration order and destroyed in
    // reverse. The watch is handed `page`, and its callbacks use `now` and `told`, so all three
    // have to exist before it and outlive it.
    KeptEvents page;
    // Starts at the clock's epoch and moves only when a test adds to it, so a run of 20 s takes no
    // real time.
    JobEndWatch::Clock::time_point now{};
    std::vector<std::string> told;
    // Both lambdas capture `this`, so a Watched has to stay where it was built: a copy's watch
    // would still read the first object's clock and fill its list. Each reported end is turned
    // into its text at once, and 10s is the limit a run must pass to be told.
    JobEndWatch watch{page, [this](const JobEnd& end) { told.push_back(job_end_text(end)); }, 10s,
                      [this] { return now; }};
};

// One row of the table. The spacing of the events decides whether a run is long: progress at 0 s
// and completion at 6 s stays under the 10 s limit, while one more event between them puts the
// completion at 12 s, over it.
struct WatchedRun {
    const char* name;
    std::vector<std::pair<const char*, const char*>> events;  // each 6 s after the last
    // Empty when the run must end without any notification.
    std::optional<std::string> told;                          // the notification's text
};

// Rows that send no page-language event expect Italian text, so this payload is what shows that
// the language is followed at all.
constexpr const char* kEnglish = R"({"language":"en"})";
// Italian is also what the watch uses unasked, so this is sent only after `kEnglish`, where going
// back to it makes a visible difference.
constexpr const char* kItalian = R"({"language":"it"})";

// The texts follow from the statuses of the progress events. In the update run of three files, one
// "success" and two "unchanged" give "1 file caricato, 2 invariati"; one "error" among two files
// gives "1 errore su 2 file". The upload-bytes events are mixed in to show that they change
// neither the counts nor the text.
const std::vector<WatchedRun> runs{
    {"quick run: nothing",
     {{"upload-progress", R"({"current":1,"total":1,"filename":"a","status":"success"})"},
      {"upload-complete", R"({"total_files":1,"remote_path":"/x"})"}},
     std::nullopt},
    {"long clean run",
     {{"upload-bytes", R"({"bytes_done":1,"bytes_total":9})"},
      {"upload-progress", R"({"current":1,"total":2,"filename":"a","status":"success"})"},
      {"upload-progress", R"({"current":2,"total":2,"filename":"b","status":"success"})"},
      {"upload-complete", R"({"total_files":2,"remote_path":"/x"})"}},
     "Upload completato: 2 file caricati."},
    {"long clean run, page in English",
     {{"page-language", kEnglish},
      {"upload-progress", R"({"current":1,"total":2,"filename":"a","status":"success"})"},
      {"upload-progress", R"({"current":2,"total":2,"filename":"b","status":"success"})"},
      {"upload-complete", R"({"total_files":2,"remote_path":"/x"})"}},
     "Upload complete: 2 files uploaded."},
    {"language switched back before the run",
     {{"page-language", kEnglish},
      {"page-language", kItalian},
      {"upload-progress", R"({"current":1,"total":2,"filename":"a","status":"success"})"},
      {"upload-progress", R"({"current":2,"total":2,"filename":"b","status":"success"})"},
      {"upload-complete", R"({"total_files":2,"remote_path":"/x"})"}},
     "Upload completato: 2 file caricati."},
    {"long run with an error",
     {{"upload-progress", R"({"current":1,"total":2,"filename":"a","status":"error"})"},
      {"upload-progress", R"({"current":2,"total":2,"filename":"b","status":"success"})"},
      {"upload-bytes", R"({"bytes_done":9,"bytes_total":9})"},
      {"upload-complete", R"({"total_files":2,"remote_path":"/x"})"}},
     "Upload completato con 1 errore su 2 file."},
    {"long run with an error, page in English",
     {{"page-language", kEnglish},
      {"upload-progress", R"({"current":1,"total":2,"filename":"a","status":"error"})"},
      {"upload-progress", R"({"current":2,"total":2,"filename":"b","status":"unchanged"})"},
      {"upload-complete", R"({"total_files":2,"remote_path":"/x"})"}},
     "Upload complete with 1 error in 2 files."},
    {"long update run: unchanged files are neither sent nor errors",
     {{"upload-progress", R"({"current":1,"total":3,"filename":"a","status":"unchanged"})"},
      {"upload-progress", R"({"current":2,"total":3,"filename":"b","status":"success"})"},
      {"upload-progress", R"({"current":3,"total":3,"filename":"c","status":"unchanged"})"},
      {"upload-complete", R"({"total_files":3,"remote_path":"/x"})"}},
     "Upload completato: 1 file caricato, 2 invariati."},
    {"long update run with nothing changed",
     {{"upload-progress", R"({"current":1,"total":2,"filename":"a","status":"unchanged"})"},
      {"upload-progress", R"({"current":2,"total":2,"filename":"b","status":"unchanged"})"},
      {"upload-complete", R"({"total_files":2,"remote_path":"/x"})"}},
     "Upload completato: tutto era già aggiornato, nessun file inviato."},
    {"long update run with nothing changed, page in English",
     {{"page-language", kEnglish},
      {"upload-progress", R"({"current":1,"total":2,"filename":"a","status":"unchanged"})"},
      {"upload-progress", R"({"current":2,"total":2,"filename":"b","status":"unchanged"})"},
      {"upload-complete", R"({"total_files":2,"remote_path":"/x"})"}},
     "Upload complete: everything was already up to date, no files sent."},
    {"long update run of one file and one unchanged, page in English",
     {{"page-language", kEnglish},
      {"upload-progress", R"({"current":1,"total":2,"filename":"a","status":"success"})"},
      {"upload-progress", R"({"current":2,"total":2,"filename":"b","status":"unchanged"})"},
      {"upload-complete", R"({"total_files":2,"remote_path":"/x"})"}},
     "Upload complete: 1 file uploaded, 1 unchanged."},
    {"long cancelled run",
     {{"upload-progress", R"({"current":1,"total":5,"filename":"a","status":"success"})"},
      {"upload-bytes", R"({"bytes_done":3,"bytes_total":9})"},
      {"upload-progress", R"({"current":2,"total":5,"filename":"b","status":"success"})"},
      {"upload-cancelled", R"({"done":2,"total":5,"remote_path":"/x"})"}},
     "Upload annullato: 2 file su 5 caricati."},
    {"long cancelled run, page in English",
     {{"page-language", kEnglish},
      {"upload-progress", R"({"current":1,"total":5,"filename":"a","status":"success"})"},
      {"upload-progress", R"({"current":2,"total":5,"filename":"b","status":"success"})"},
      {"upload-cancelled", R"({"done":2,"total":5,"remote_path":"/x"})"}},
     "Upload cancelled: 2 of 5 files uploaded."},
};

TEST(JobEndWatch, LongRunsTellHowTheyEndedAndEveryEventPassesOn) {
    for (const WatchedRun& run : runs) {
        SCOPED_TRACE(run.name);
        // Built anew for each row, so no language, count or time carries over from the row before.
        Watched watched;
        std::vector<std::string> sent;
        for (const auto& [name, payload] : run.events) {
            watched.watch.emit(name, payload);
            sent.push_back(std::string(name) + " " + payload);
            // Moved after the event is sent, so the first event comes at 0 s and the third at 12
            // s. The step after the last event has no effect on the result.
            watched.now += 6s;
        }
        // Compares names, payload text and order, for the events the watch acts on as well as
        // those it has no use for.
        EXPECT_EQ(watched.page.seen, sent);
        if (run.told) {
            // A list of exactly one text, so a run that is told twice fails as well as one that is
            // told wrongly.
            EXPECT_EQ(watched.told, std::vector<std::string>{*run.told});
        } else {
            EXPECT_TRUE(watched.told.empty());
        }
    }
}

// A second run starts its own clock and its own counts; the language stays.
TEST(JobEndWatch, EachRunCountsOnItsOwn) {
    // One watch serves all three runs here, unlike the table test, so anything left over from one
    // run would show in the text of the next.
    Watched watched;
    auto& watch = watched.watch;
    // Sent once, before the first run; all three expected texts are in English because of it.
    watch.emit("page-language", kEnglish);
    watch.emit("upload-progress", R"({"current":1,"total":1,"filename":"a","status":"error"})");
    watched.now += 20s;
    watch.emit("upload-complete", R"({"total_files":1,"remote_path":"/x"})");
    // The second run begins at 20 s and ends at 31 s, which is 11 s and just over the limit. Its
    // only file is unchanged, so an error count kept from the first run would alter the text.
    watch.emit("upload-progress", R"({"current":1,"total":1,"filename":"a","status":"unchanged"})");
    watched.now += 11s;
    watch.emit("upload-complete", R"({"total_files":1,"remote_path":"/x"})");
    watch.emit("upload-progress", R"({"current":1,"total":1,"filename":"a","status":"success"})");
    watched.now += 11s;
    watch.emit("upload-complete", R"({"total_files":1,"remote_path":"/x"})");
    // The last text has no "unchanged" part, which shows that the second run's count was dropped
    // too.
    EXPECT_EQ(watched.told,
              (std::vector<std::string>{
                  "Upload complete with 1 error in 1 file.",
                  "Upload complete: everything was already up to date, no files sent.",
                  "Upload complete: 1 file uploaded."}));
}

}  // namespace
}  // namespace orvane::app
