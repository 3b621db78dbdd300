#include <pthread.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "common/config_dir.hpp"
#include "shell/app/shell_config.hpp"
#include "shell/app/startup.hpp"
#include "shell/app/url_opener.hpp"
#include "shell/app/window_sizing.hpp"
#include "shell/bridge/page_assets.hpp"
#include "tests/child_process.hpp"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fresh folder under the test's temporary directory, removed afterwards.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "orvane-shell-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Sets or unsets an environment variable for one test and restores it.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        set(value);
    }
    ~ScopedEnv() { set(old_); }

  private:
    void set(const std::optional<std::string>& value) {
        if (value) {
            setenv(name_, value->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    const char* name_;
    std::optional<std::string> old_;
};

TEST(CrashLog, TwoLinesWithTheTimestampInSystemTimeForm) {
    struct Case {
        timespec now;
        const char* second_line;
    };
    const Case cases[] = {
        {{1735689600, 123456789},
         "Timestamp: SystemTime { tv_sec: 1735689600, tv_nsec: 123456789 }"},
        {{0, 0}, "Timestamp: SystemTime { tv_sec: 0, tv_nsec: 0 }"},
        {{1700000000, 5}, "Timestamp: SystemTime { tv_sec: 1700000000, tv_nsec: 5 }"},
        {{4102444800, 999999999},
         "Timestamp: SystemTime { tv_sec: 4102444800, tv_nsec: 999999999 }"},
    };
    const std::string line =
        startup_error_line("Unable to initialize GTK+, is DISPLAY set properly?");
    EXPECT_EQ(line, "Orvane startup error: Unable to initialize GTK+, is DISPLAY set properly?");
    for (const Case& c : cases) {
        EXPECT_EQ(crash_log_text(line, c.now), line + "\n" + c.second_line);
    }
}

TEST(CrashLog, WrittenWholeIntoNewOrExistingFolder) {
    TempFolder temp;
    const fs::path folder = temp.path() / "config" / "nested" / "Orvane";
    write_crash_log(folder, "Orvane startup error: first failure, which is a longer line");
    ASSERT_TRUE(fs::is_directory(folder)) << "missing parents are created";
    const std::string first = read_file(folder / "crash.log");
    EXPECT_TRUE(
        first.starts_with("Orvane startup error: first failure, which is a longer line\n"
                          "Timestamp: SystemTime { tv_sec: "));

    // A second failure replaces the log; profiles in the folder are left alone.
    std::ofstream(folder / "profiles.dat") << "keep";
    write_crash_log(folder, "Orvane startup error: second");
    const std::string second = read_file(folder / "crash.log");
    EXPECT_TRUE(
        second.starts_with("Orvane startup error: second\nTimestamp: SystemTime { tv_sec: "))
        << second;
    EXPECT_EQ(second.find("first"), std::string::npos);
    EXPECT_EQ(std::count(second.begin(), second.end(), '\n'), 1);
    EXPECT_TRUE(second.ends_with(" }"));
    EXPECT_EQ(read_file(folder / "profiles.dat"), "keep");
}

// As root every folder is writable, so the attempt runs as "nobody" in a
// folder it may read but not write.
TEST(CrashLog, UnwritableFolderIsIgnored) {
    TempFolder temp;
    if (geteuid() == 0) {
        ASSERT_EQ(chown(temp.path().c_str(), 65534, 65534), 0);
    }
    fs::permissions(temp.path(), fs::perms::owner_read | fs::perms::owner_exec);
    auto attempt = testing_support::run_without_privileges([&] {
        write_crash_log(temp.path() / "Orvane", "Orvane startup error: x");
        return std::string("returned");
    });
    ASSERT_TRUE(attempt.has_value()) << "the unprivileged attempt did not end normally";
    EXPECT_EQ(*attempt, "returned");
    EXPECT_FALSE(fs::exists(temp.path() / "Orvane"));
}

// The crash log goes to the configuration folder's "Orvane": XDG_CONFIG_HOME
// when it is absolute, else ~/.config, with HOME from the environment or, when
// HOME is unset or empty, from the user database.
TEST(ConfigFolder, LookupOrder) {
    struct Case {
        std::optional<std::string> home;
        std::optional<std::string> xdg;
        std::optional<std::string> expected;  // nullopt: the user database's home
    };
    const Case cases[] = {
        {"/home/ada", std::nullopt, "/home/ada/.config/Orvane"},
        {"/home/ada", "/srv/conf", "/srv/conf/Orvane"},
        {"/home/ada", "", "/home/ada/.config/Orvane"},
        {"/home/ada", "relative/conf", "/home/ada/.config/Orvane"},
        {"", std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.home.value_or("<unset>") + " / " + c.xdg.value_or("<unset>"));
        ScopedEnv home("HOME", c.home);
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        const auto folder = app_dir();
        if (c.expected) {
            ASSERT_TRUE(folder);
            EXPECT_EQ(*folder, fs::path(*c.expected));
        } else {
            // No HOME: the home folder comes from the user database.
            const passwd* entry = getpwuid(getuid());
            ASSERT_NE(entry, nullptr);
            ASSERT_TRUE(folder);
            EXPECT_EQ(*folder, fs::path(entry->pw_dir) / ".config" / "Orvane");
        }
    }
}

TEST(ConfigThread, RunsTheJobOnItsOwnThreadWithAnEightMebibyteStack) {
    std::thread::id job_thread;
    std::size_t stack_size = 0;
    char name[32] = {};
    auto started = run_on_thread_with_stack(kConfigThreadStack, "orvane-config", [&] {
        job_thread = std::this_thread::get_id();
        pthread_attr_t attributes;
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
        pthread_attr_getstacksize(&attributes, &stack_size);
        pthread_attr_destroy(&attributes);
        pthread_getname_np(pthread_self(), name, sizeof name);
    });
    ASSERT_TRUE(started) << started.error();
    EXPECT_NE(job_thread, std::this_thread::get_id());
    EXPECT_GE(stack_size, std::size_t{8388608});
    EXPECT_STREQ(name, "orvane-config");
}

TEST(ConfigThread, ThreadThatCannotBeCreatedReportsTheReason) {
    bool ran = false;
    // No system maps a stack this large.
    auto started = run_on_thread_with_stack(std::size_t{1} << 62, "too-big", [&] { ran = true; });
    ASSERT_FALSE(started);
    EXPECT_FALSE(ran);
    EXPECT_NE(started.error().find("(os error "), std::string::npos) << started.error();
}

// The values themselves are settings; what is checked is what they must agree
// with: the build's version, a window of one fixed width, a help address that
// opens, a first page the compiled-in files serve.
TEST(ShellConfig, ValuesAgreeWithTheBuildAndThePage) {
    auto config = create_shell_config();
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->version, ORVANE_PROJECT_VERSION);
    EXPECT_EQ(config->window.min_width, config->window.width);
    EXPECT_EQ(config->window.max_width, config->window.width);
    EXPECT_LE(config->window.min_height, config->window.height);
    EXPECT_TRUE(is_absolute_url(config->help_url)) << config->help_url;
    EXPECT_TRUE(bridge::find_page_asset(bridge::page_path_of_url(config->page_url)))
        << config->page_url;
}

TEST(ShellConfig, AddressCheck) {
    for (const char* good : {"https://www.dravik.com/orvane/help", "orvane://localhost/index.html",
                             "http://127.0.0.1:1420/", "https://h"}) {
        EXPECT_TRUE(is_absolute_url(good)) << good;
    }
    for (const char* bad : {"", "www.dravik.com", "https://", "://host", "https:///path",
                            "HTTPS://host", "https://user@host/", "1http://host", "https://a b/"}) {
        EXPECT_FALSE(is_absolute_url(bad)) << bad;
    }
}

// The window never leaves the app's page: a dropped file or a stray link
// would otherwise replace it.
TEST(ShellConfig, NavigationStaysOnThePageOrigin) {
    const std::string origin = origin_of("orvane://localhost/index.html");
    EXPECT_EQ(origin, "orvane://localhost");
    EXPECT_EQ(origin_of("http://127.0.0.1:1420/"), "http://127.0.0.1:1420");
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"orvane://localhost/index.html", true},
        {"orvane://localhost/index.html#step2", true},
        {"orvane://localhost", true},
        {"orvane://localhost?x", true},
        {"about:blank", true},
        {"file:///home/u/dropped.html", false},
        {"https://www.dravik.com/orvane/help", false},
        {"orvane://localhost.evil/index.html", false},
        {"orvane://localhostx/index.html", false},
        {"Orvane://localhost/index.html", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stays_on_page(c.url, origin), c.allowed) << c.url;
    }
}

TEST(WindowSizing, HeightIsEightyFivePercentCutTowardZero) {
    struct Case {
        double physical;
        double scale;
        std::uint32_t height;
    };
    const Case cases[] = {
        {1080, 1, 918}, {900, 1, 765},     {1117, 1, 949}, {2880, 2, 1224},
        {1024, 1, 870}, {2160, 1.5, 1224}, {1, 1, 0},      {0, 1, 0},
        {-100, 1, 0},   {1080, 0, 0},      {700, 1, 595},  {1440, 1.25, 979},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(window_height_for_screen(c.physical, c.scale), c.height)
            << c.physical << " at " << c.scale;
    }
}

TEST(WindowSizing, WindowFitsTheWorkAreaOfItsMonitor) {
    struct Case {
        const char* name;
        ScreenRect work_area;
        ScreenRect frame;  // where the window is before it is fitted
        int decoration;
        int min_inner_height;
        WindowFit fit;  // inner height, minimum, x, y
    };
    const Case cases[] = {
        // 85% of the work area, not of the screen; the frame moved up just
        // enough that its bottom stays on the work area.
        {"1080 with a 32 px panel",
         {0, 32, 1920, 1048},
         {660, 155, 600, 807},
         37,
         630,
         {890, 630, 660, 153}},
        // Room to spare: the frame stays where it is.
        {"1440 high", {0, 0, 2560, 1400}, {980, 100, 600, 807}, 37, 630, {1190, 630, 980, 100}},
        // A 1024x700 screen: 85% is under the minimum, which still
        // fits; the frame, centred for its first size, started above the top.
        {"1024x700 without decorations",
         {0, 0, 1024, 700},
         {212, -35, 600, 770},
         0,
         630,
         {630, 630, 212, 0}},
        {"1024x700 with a title bar",
         {0, 0, 1024, 700},
         {212, -70, 600, 807},
         37,
         630,
         {630, 630, 212, 0}},
        // A work area smaller than the minimum: the minimum yields to it.
        {"600 high", {0, 24, 800, 576}, {100, 0, 600, 807}, 37, 630, {539, 539, 100, 24}},
        // The second of two monitors, its work area below a panel: the frame
        // is kept on it, also sideways.
        {"second monitor",
         {1920, 28, 1280, 996},
         {3000, 900, 600, 807},
         30,
         630,
         {846, 630, 2600, 148}},
        // 1024x700 at scale 2 is 512x350 logical: neither 600 wide nor the
        // minimum height fits, and both yield to the screen.
        {"1024x700 at scale 2", {0, 0, 512, 350}, {0, 0, 600, 770}, 0, 630, {350, 350, 0, 0, 512}},
        {"1366x768 at scale 2 with a title bar",
         {0, 0, 683, 384},
         {41, -193, 604, 807},
         37,
         630,
         {347, 347, 41, 0}},
        // Nothing fits: no negative sizes, the frame at the area's corner.
        {"decoration taller than the area",
         {0, 0, 300, 20},
         {-50, -50, 600, 807},
         37,
         630,
         {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const WindowFit fit = fit_window_to_work_area(c.work_area, c.frame, c.decoration,
                                                      c.min_inner_height, c.frame.width - 600);
        EXPECT_EQ(fit.inner_height, c.fit.inner_height) << c.name;
        EXPECT_EQ(fit.min_inner_height, c.fit.min_inner_height) << c.name;
        EXPECT_EQ(fit.x, c.fit.x) << c.name;
        EXPECT_EQ(fit.y, c.fit.y) << c.name;
        // 600 wide wherever the area holds it with the frame's sides.
        EXPECT_EQ(fit.inner_width,
                  c.fit.inner_width != 0 ? c.fit.inner_width : std::min(600, c.work_area.width))
            << c.name;
        EXPECT_LE(fit.x + fit.inner_width, c.work_area.x + c.work_area.width) << c.name;
        // Whatever the case, the frame starts at or below the top and ends at
        // or above the bottom wherever it can.
        EXPECT_GE(fit.y, c.work_area.y) << c.name;
        if (fit.inner_height + c.decoration <= c.work_area.height) {
            EXPECT_LE(fit.y + fit.inner_height + c.decoration, c.work_area.y + c.work_area.height)
                << c.name;
        }
    }
}

TEST(PageUrl, PathOfAnAddressOfTheAppsScheme) {
    struct Case {
        const char* url;
        const char* path;
    };
    const Case cases[] = {
        {"orvane://localhost/index.html", "/index.html"},
        {"orvane://localhost/assets/logo.png?v=2", "/assets/logo.png?v=2"},
        {"orvane://localhost/a%20b.css", "/a b.css"},
        {"orvane://localhost/bad%zz", "/bad%zz"},
        {"orvane://localhost/end%2", "/end%2"},
        {"orvane://localhost", ""},
        {"orvane://localhost?q", "?q"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bridge::page_path_of_url(c.url), c.path) << c.url;
    }
}

// The URL opener gets the address as its only argument, untouched by any shell.
TEST(UrlOpener, OneArgumentNoShellWaitsForTheOpener) {
    TempFolder temp;
    const fs::path opener = temp.path() / "opener";
    const fs::path record = temp.path() / "args";
    std::ofstream(opener) << "#!/bin/sh\nsleep 0.2\nprintf '%s\\n' \"$#\" \"$@\" > '"
                          << record.string() << "'\nexit ${OPENER_STATUS:-0}\n";
    fs::permissions(opener, fs::perms::owner_all);
    const std::string url = "https://www.dravik.com/orvane/help?a=1&b=$(touch x);echo `id` 'q'";

    EXPECT_TRUE(open_url_with(opener.string(), url));
    // Waited for: the record exists as soon as the call returns.
    EXPECT_EQ(read_file(record), "1\n" + url + "\n");
    EXPECT_FALSE(fs::exists(fs::current_path() / "x"));

    ScopedEnv status("OPENER_STATUS", "3");
    EXPECT_FALSE(open_url_with(opener.string(), url));
    EXPECT_FALSE(open_url_with((temp.path() / "missing").string(), url));
}

}  // namespace
}  // namespace orvane::app
