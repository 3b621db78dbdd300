// orvane-cli: drives the dispatcher the application uses. `invoke` runs one
// command and prints what the page would receive, one JSON value per line;
// `deploy`, `check` and `profiles list` do what the window's wizard does, for
// a terminal or a build pipeline.

#include <cstdio>
#include <string>
#include <string_view>

#include "tools/cli/help_text.hpp"
#include "tools/cli/invoke.hpp"
#include "tools/cli/verbs.hpp"

int main(int argc, char** argv) {
    const std::string_view verb = argc > 1 ? argv[1] : "";
    if (verb == "--help" || verb == "-h" || verb == "help") {
        const std::string_view usage = orvane::cli::top_usage();
        std::fwrite(usage.data(), 1, usage.size(), stdout);
        return 0;
    }
    if (verb == "--version") {
        std::puts("orvane-cli " ORVANE_VERSION);
        return 0;
    }
    if (verb == "invoke") {
        return orvane::cli::run_invoke(argc, argv);
    }
    if (verb == "deploy" || verb == "check" || verb == "profiles") {
        return orvane::cli::run_verb(argc, argv);
    }
    if (argc < 2) {
        return orvane::cli::usage_error("missing verb");
    }
    return orvane::cli::usage_error(
        ("unknown verb `" + std::string(verb) + "`: expected invoke, deploy, check or profiles")
            .c_str());
}
