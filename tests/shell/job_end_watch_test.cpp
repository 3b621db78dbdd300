// The shell's watch on upload runs: a run that took longer than the limit
// tells how it ended; every event still reaches the page unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/app/job_end_watch.hpp"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;

class KeptEvents final : public EventSink {
  public:
    void emit(std::string_view event, std::string payload_json) noexcept override {
        seen.push_back(std::string(event) + " " + payload_json);
    }
    std::vector<std::string> seen;
};

struct WatchedRun {
    const char* name;
    std::vector<std::pair<const char*, const char*>> events;  // each 4 s after the last
    std::optional<std::string> told;                          // the notification's text
};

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
    {"long run with an error",
     {{"upload-progress", R"({"current":1,"total":2,"filename":"a","status":"error"})"},
      {"upload-progress", R"({"current":2,"total":2,"filename":"b","status":"success"})"},
      {"upload-bytes", R"({"bytes_done":9,"bytes_total":9})"},
      {"upload-complete", R"({"total_files":2,"remote_path":"/x"})"}},
     "Upload completato con 1 errori su 2 file."},
    {"long cancelled run",
     {{"upload-progress", R"({"current":1,"total":5,"filename":"a","status":"success"})"},
      {"upload-bytes", R"({"bytes_done":3,"bytes_total":9})"},
      {"upload-progress", R"({"current":2,"total":5,"filename":"b","status":"success"})"},
      {"upload-cancelled", R"({"done":2,"total":5,"remote_path":"/x"})"}},
     "Upload annullato: 2 file su 5 caricati."},
};

TEST(JobEndWatch, LongRunsTellHowTheyEndedAndEveryEventPassesOn) {
    for (const WatchedRun& run : runs) {
        SCOPED_TRACE(run.name);
        KeptEvents page;
        JobEndWatch::Clock::time_point now{};
        std::vector<std::string> told;
        JobEndWatch watch(
            page, [&](const JobEnd& end) { told.push_back(job_end_text(end)); }, 10s,
            [&] { return now; });
        std::vector<std::string> sent;
        for (const auto& [name, payload] : run.events) {
            watch.emit(name, payload);
            sent.push_back(std::string(name) + " " + payload);
            now += 4s;
        }
        EXPECT_EQ(page.seen, sent);
        if (run.told) {
            EXPECT_EQ(told, std::vector<std::string>{*run.told});
        } else {
            EXPECT_TRUE(told.empty());
        }
    }
}

// A second run starts its own clock and its own error count.
TEST(JobEndWatch, EachRunCountsOnItsOwn) {
    KeptEvents page;
    JobEndWatch::Clock::time_point now{};
    std::vector<std::string> told;
    JobEndWatch watch(
        page, [&](const JobEnd& end) { told.push_back(job_end_text(end)); }, 10s,
        [&] { return now; });
    watch.emit("upload-progress", R"({"current":1,"total":1,"filename":"a","status":"error"})");
    now += 20s;
    watch.emit("upload-complete", R"({"total_files":1,"remote_path":"/x"})");
    watch.emit("upload-progress", R"({"current":1,"total":1,"filename":"a","status":"success"})");
    now += 11s;
    watch.emit("upload-complete", R"({"total_files":1,"remote_path":"/x"})");
    EXPECT_EQ(told, (std::vector<std::string>{"Upload completato con 1 errori su 1 file.",
                                              "Upload completato: 1 file caricati."}));
}

}  // namespace
}  // namespace orvane::app
