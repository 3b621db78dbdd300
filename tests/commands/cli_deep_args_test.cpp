// Arguments that hold a deeply nested extra value, under a small stack: they
// are refused at the nesting limit while being read, before anything is built
// or copied level by level (a copy recurses once per level).

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>

#include "tests/commands/cli_run.hpp"

namespace orvane {
namespace {

// RLIMIT_STACK lowered for the programs this test starts (their main and
// worker threads take their stack size from it), restored afterwards.
class SmallStack {
  public:
    explicit SmallStack(rlim_t bytes) {
        ::getrlimit(RLIMIT_STACK, &saved_);
        rlimit small = saved_;
        small.rlim_cur = bytes;
        ::setrlimit(RLIMIT_STACK, &small);
    }
    ~SmallStack() { ::setrlimit(RLIMIT_STACK, &saved_); }
    SmallStack(const SmallStack&) = delete;
    SmallStack& operator=(const SmallStack&) = delete;

  private:
    rlimit saved_{};
};

TEST(CliDeepArguments, DeeplyNestedExtraKeyIsRefusedWithoutCrashing) {
    constexpr int kDepth = 60'000;
    const std::string nested = std::string(kDepth, '[') + std::string(kDepth, ']');
    // A config that fails to decode: the answer comes without any network.
    const std::string args = R"({"config":{"host":"h"},"extra":)" + nested + "}";

    testing_support::CliRun run;
    {
        SmallStack stack(1 << 20);
        run = testing_support::run_cli({"invoke", "upload_folder", args});
    }
    EXPECT_EQ(run.exit_status, 2) << "the program did not end normally: " << run.err;
    EXPECT_NE(run.err.find("the arguments are not valid JSON: nested deeper than 128 levels"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace orvane
