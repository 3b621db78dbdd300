#pragma once

#include <expected>
#include <optional>
#include <string>

#include "common/failure.hpp"
#include "profiles/profile.hpp"

namespace orvane::cli {

// Where a deploy's password came from, first found first: --password-file,
// ORVANE_PASSWORD, the profile (its own field, else the system's secret
// store), a prompt on the terminal. Never a command-line value: the process
// list shows those to every user of the computer.
enum class PasswordOrigin { file, environment, profile, secret_store, terminal };

struct Password {
    std::string text;
    PasswordOrigin origin = PasswordOrigin::file;
};

// ORVANE_PASSWORD, taken out of the environment: the value is wiped where the
// environment keeps it (so /proc/<pid>/environ no longer shows it) and the
// variable removed. Nothing when it is unset or empty. Call it before any
// thread starts.
std::optional<std::string> take_environment_password();

struct PasswordSources {
    std::string password_file;                   // "-": standard input; "": none
    std::optional<std::string> environment;      // from take_environment_password
    const profiles::Profile* profile = nullptr;  // the --profile, when there is one
    std::string prompt_for;                      // "user@host", shown in the prompt
    int stop_fd = -1;                            // readable once the user cancels
};

// The password from the first source that has one. Failures: invalid_request
// when no source has one (the text says which to use), local_read when the
// password file cannot be read, cancelled when the user stops the prompt.
std::expected<Password, Failure> obtain_password(const PasswordSources& sources);

}  // namespace orvane::cli
