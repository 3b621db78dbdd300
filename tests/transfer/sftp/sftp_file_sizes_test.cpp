// Files of the sizes where an SFTP upload changes its steps arrive
// byte-identical, each with its size confirmed: empty, around one write
// request (30,000 bytes), around the channel's window (2 MiB) and the stream
// buffer (4 MiB), and a large file that streams through many refills; to
// sshd, to dropbear (whose window of 24,576 bytes takes every write request
// only in part) and to ProFTPD's mod_sftp.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tests/support/sftp_test_support.hpp"
#include "transfer/jobs/upload_job.hpp"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;

std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; i += 4) {
        const std::uint32_t word = generator();
        for (std::size_t k = 0; k < 4 && i + k < size; ++k) {
            bytes[i + k] = static_cast<char>((word >> (8 * k)) & 0xff);
        }
    }
    return bytes;
}

class SftpFileSizes : public ::testing::TestWithParam<SftpServer> {};

TEST_P(SftpFileSizes, EveryFileArrivesByteIdenticalWithItsSizeConfirmed) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    const std::vector<std::size_t> sizes = {
        0,
        1,
        29'999,
        30'000,
        30'001,
        2 * kMiB - 1,
        2 * kMiB + 1,
        4 * kMiB,
        4 * kMiB + 1,
        37 * kMiB + 12'345,
    };
    ScopedHome home;
    TempDir local;
    RecordingSink sink;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        names.push_back(fmt::format("f{:02}-{}.bin", i, sizes[i]));
        write_file(local.path() / names.back(), random_bytes(sizes[i], static_cast<unsigned>(i)));
    }
    RemoteFolder remote("sizes");

    ::testing::internal::CaptureStderr();
    auto result =
        transfer::upload_folder(sftp_config(GetParam(), remote, local.path().string()), sink);
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(diagnostics, "");
    auto events = sink.events();
    // Byte events come and go with the machine's speed; the cancel tests check them.
    std::erase_if(events, [](const RecordedEvent& event) { return event.name == "upload-bytes"; });
    ASSERT_EQ(events.size(), sizes.size() + 1);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ(nlohmann::json::parse(events[i].payload)["status"], "success")
            << events[i].payload;
    }
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const fs::path arrived = remote.path() / names[i];
        ASSERT_TRUE(fs::exists(arrived)) << names[i];
        EXPECT_EQ(fs::file_size(arrived), sizes[i]) << names[i];
        EXPECT_TRUE(read_file(arrived) == read_file(local.path() / names[i]))
            << names[i] << " differs";
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, SftpFileSizes, ::testing::ValuesIn(sftp_servers()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace orvane::testing
