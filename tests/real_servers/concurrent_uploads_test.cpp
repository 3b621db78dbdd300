// Two uploads at once through the dispatcher, as the page allows (back a step
// and start again while the first still runs): each job has its own session,
// both are open and half-way at the same moment, every file of each arrives,
// and each job's events run 1..total in its own order.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "tests/real_servers/real_servers.hpp"
#include "tests/support/dispatch_support.hpp"

namespace orvane::testing {
namespace {

using nlohmann::json;
constexpr auto limit = std::chrono::seconds(60);

// Records events; the first progress event of each job waits until the other
// job has sent one too, so the two runs overlap for certain.
class MeetingSink : public EventSink {
  public:
    void emit(std::string_view event, std::string payload_json) noexcept override {
        std::unique_lock lock(mutex_);
        events_.emplace_back(std::string(event), payload_json);
        if (event != "upload-progress") {
            return;
        }
        const char job = json::parse(payload_json)["filename"].get<std::string>().at(0);
        if (started_.insert(job).second) {
            changed_.notify_all();
            if (!changed_.wait_for(lock, limit, [this] { return started_.size() == 2; })) {
                missed_ = true;
            }
        }
    }
    // The events of the job whose file names start with `job`, in order.
    std::vector<std::pair<std::string, json>> events_of(char job) {
        std::lock_guard lock(mutex_);
        std::vector<std::pair<std::string, json>> found;
        for (const auto& [name, payload] : events_) {
            json parsed = json::parse(payload);
            const bool mine =
                name == "upload-progress"
                    ? parsed["filename"].get<std::string>().at(0) == job
                    : parsed["remote_path"].get<std::string>().ends_with(std::string("-") + job);
            if (mine) {
                found.emplace_back(name, parsed);
            }
        }
        return found;
    }
    bool missed() {
        std::lock_guard lock(mutex_);
        return missed_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, std::string>> events_;
    std::set<char> started_;
    bool missed_ = false;
};

class ConcurrentUploads : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override { trust_test_ca(); }
    ScopedHome home;
};

TEST_P(ConcurrentUploads, BothArriveWithTheirOwnEvents) {
    MeetingSink sink;
    TempDir local_a;
    TempDir local_b;
    RemoteFolder remote("together");
    std::map<std::string, std::string> files_a;
    std::map<std::string, std::string> files_b;
    for (int i = 1; i <= 3; ++i) {
        files_a["a" + std::to_string(i) + ".txt"] = std::string(1000 * i, 'a');
        files_b["b" + std::to_string(i) + ".txt"] = std::string(1000 * i, 'b');
    }
    for (const auto& [name, contents] : files_a) {
        write_file(local_a.path() / name, contents);
    }
    for (const auto& [name, contents] : files_b) {
        write_file(local_b.path() / name, contents);
    }
    auto request = [&](const TempDir& local, char job) {
        auto config = server_config(GetParam(), remote, local.path());
        config.remote_path += std::string("/up-") + job;
        json arguments = command_arguments(config);
        // The second as an older page sends it: with "sftp_files_per_session",
        // whose shared SSH sessions are gone; the key is still accepted.
        if (job == 'b') {
            arguments["config"]["sftp_files_per_session"] = 8;
        }
        return arguments;
    };

    testing_support::AnswerBox first;
    testing_support::AnswerBox second;
    {
        commands::Dispatcher dispatcher(sink, 2);
        dispatcher.dispatch("upload_folder", request(local_a, 'a'), first.responder());
        dispatcher.dispatch("upload_folder", request(local_b, 'b'), second.responder());
        ASSERT_TRUE(first.wait_for_answer(limit)) << "the first upload never answered";
        ASSERT_TRUE(second.wait_for_answer(limit)) << "the second upload never answered";
    }
    EXPECT_FALSE(sink.missed()) << "the two uploads never ran at the same time";
    EXPECT_EQ(first.first(), "null");
    EXPECT_EQ(second.first(), "null");
    EXPECT_EQ(files_below(remote.path() / "up-a"), files_a);
    EXPECT_EQ(files_below(remote.path() / "up-b"), files_b);
    for (char job : {'a', 'b'}) {
        SCOPED_TRACE(std::string("job ") + job);
        auto events = sink.events_of(job);
        ASSERT_EQ(events.size(), 4u);
        for (std::uint32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(events[i].first, "upload-progress");
            EXPECT_EQ(events[i].second["current"], i + 1);
            EXPECT_EQ(events[i].second["total"], 3);
            EXPECT_EQ(events[i].second["status"], "success");
        }
        EXPECT_EQ(events[3].first, "upload-complete");
        EXPECT_EQ(events[3].second["total_files"], 3);
    }
}

INSTANTIATE_TEST_SUITE_P(Protocols, ConcurrentUploads, ::testing::Values("ftps", "sftp"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace orvane::testing
