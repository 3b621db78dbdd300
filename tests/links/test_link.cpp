/*
 * Makes, queries and removes network links by running one script, which knows each link by a name
 * made up here. The factories turn a kind of link and its limits into script arguments; the
 * constructor adds the name, has the link made and then asks for its namespaces and address, which
 * are kept for later calls. The name is also the mark of ownership: an object whose name is empty
 * owns no link, and its destructor does nothing.
 */
#include "tests/links/test_link.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <stdexcept>
#include <system_error>

#include "common/unique_fd.hpp"

namespace orvane::testing_support {

namespace {

// The script's answer to `arguments`; throws with what it said when it failed.
std::string run_script(const std::vector<std::string>& arguments) {
    ProgramRun run = run_program(test_links_script(), arguments);
    if (run.exit_status != 0) {
        std::string command = "test-links.sh";
        for (const std::string& argument : arguments) {
            command += " " + argument;
        }
        throw std::runtime_error(command + " failed (status " + std::to_string(run.exit_status) +
                                 "): " + run.err);
    }
    // Answers are used as names, addresses and paths, so line ends at the tail must go. Those
    // inside stay: start_servers needs them to find the last line.
    while (!run.out.empty() && run.out.back() == '\n') {
        run.out.pop_back();
    }
    return run.out;
}

// A name no other link has: this process's PID (which sweeps use to find the
// links of tests that were killed) and a random part for several at once.
std::string unique_link_name() {
    std::random_device random;
    return "t" + std::to_string(::getpid()) + "-" + std::to_string(random() % 1000000);
}

}  // namespace

const std::string& test_links_script() {
    static const std::string script = ORVANE_TEST_LINKS_SCRIPT;
    return script;
}

std::optional<std::string> links_unavailable() {
    if (::geteuid() != 0) {
        return "network namespaces need root: run as root (as CI does) to test over links";
    }
    return std::nullopt;
}

void enter_network_namespace(const std::string& name) {
    const std::string path = "/run/netns/" + name;
    // The descriptor is needed only for the setns call; the thread stays in the namespace after it
    // is closed.
    UniqueFd namespace_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!namespace_fd) {
        throw std::system_error(errno, std::generic_category(), "open " + path);
    }
    if (::setns(namespace_fd.get(), CLONE_NEWNET) != 0) {
        throw std::system_error(errno, std::generic_category(), "setns " + path);
    }
}

// The script takes the kind, then the name, then the limits: {"delayed", "20", "40mbit"} is sent
// as delayed <name> 20 40mbit. The list must hold at least the kind.
TestLink::TestLink(const std::vector<std::string>& make_arguments) : name_(unique_link_name()) {
    std::vector<std::string> arguments{make_arguments.front(), name_};
    arguments.insert(arguments.end(), make_arguments.begin() + 1, make_arguments.end());
    run_script(arguments);
    // The link exists from here on, but a constructor that throws gets no destructor call, so it
    // has to be removed before the rethrow.
    try {
        client_namespace_ = run_script({"namespace", name_});
        server_namespace_ = run_script({"namespace", name_, "--server"});
        server_address_ = run_script({"address", name_});
    } catch (...) {
        run_script({"destroy", name_});
        throw;
    }
}

// The exchange leaves the source's name empty for certain, so its destructor does not destroy the
// link that moved here.
TestLink::TestLink(TestLink&& other) noexcept
    : name_(std::exchange(other.name_, {})),
      client_namespace_(std::move(other.client_namespace_)),
      server_namespace_(std::move(other.server_namespace_)),
      server_address_(std::move(other.server_address_)) {}

TestLink::~TestLink() {
    if (name_.empty()) {
        return;
    }
    // run_script would throw out of a destructor, so a failed removal is reported as a test
    // failure instead.
    ProgramRun run = run_program(test_links_script(), {"destroy", name_});
    if (run.exit_status != 0) {
        ADD_FAILURE() << "link " << name_ << " was not removed: " << run.err;
    }
}

TestLink TestLink::throttled(std::string_view rate) {
    return TestLink({"throttled", std::string(rate)});
}

TestLink TestLink::lossy(std::string_view rate) {
    return TestLink({"lossy", std::string(rate)});
}

TestLink TestLink::delayed(int delay_ms, std::string_view rate) {
    std::vector<std::string> arguments{"delayed", std::to_string(delay_ms)};
    if (!rate.empty()) {
        arguments.emplace_back(rate);
    }
    return TestLink(arguments);
}

TestLink TestLink::offline() {
    return TestLink({"offline"});
}

std::filesystem::path TestLink::start_servers() {
    // The last line: test-servers.sh's own report goes to standard error.
    std::string out = run_script({"servers", name_});
    // Without a line break rfind gives npos, and npos + 1 wraps to 0, so an answer of one line is
    // returned whole.
    return out.substr(out.rfind('\n') + 1);
}

// A failing exit status is returned, not thrown as in run_script, so a test can examine it.
ProgramRun TestLink::run_in_client(const std::string& program,
                                   const std::vector<std::string>& arguments) const {
    std::vector<std::string> exec_arguments{"exec", name_, program};
    exec_arguments.insert(exec_arguments.end(), arguments.begin(), arguments.end());
    return run_program(test_links_script(), exec_arguments);
}

std::uint64_t TestLink::dropped_packets() const {
    return std::stoull(run_script({"dropped", name_}));
}

}  // namespace orvane::testing_support
