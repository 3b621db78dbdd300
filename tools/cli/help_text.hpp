#pragma once

#include <string_view>

namespace orvane::cli {

// `orvane-cli --help`: every form of the command line, and invoke's commands.
std::string_view top_usage();

// The forms of deploy, check and profiles list, shown under a usage mistake.
std::string_view verb_usage();

// `orvane-cli deploy --help` (also check and profiles list): every option,
// the exit statuses and examples for a CI job.
std::string_view deploy_help();

}  // namespace orvane::cli
