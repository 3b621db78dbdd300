#pragma once

#include <expected>
#include <string>
#include <vector>

#include "common/failure.hpp"
#include "profiles/profile.hpp"
#include "secrets/secret_store.hpp"

namespace orvane::profiles {

// Failures: a file that cannot be read, or whose content does not open, is
// local_read ("Read error: {}", "Parse error: {}", decrypt_data's messages,
// "JSON error: {}"); one that cannot be written is local_write ("Write error:
// {}"); the cipher's own failures are internal. A full disk or a refused
// permission tells the user so (local_disk_full, local_permission_denied).

// Passwords: `store` is the system's secret store, opened for this one
// command (stored_passwords.hpp says what goes where). A store that is not
// there, is locked or does not answer leaves every password in the file, as
// before.

// `load_profiles`: the list in profiles.dat; empty when the file does not
// exist. A password kept in the store is not read: the profile comes with an
// empty password and its mark.
std::expected<std::vector<Profile>, Failure> load_profiles(secrets::SecretStore& store);

// `save_profiles`: replaces profiles.dat with `profiles`, the passwords the
// store confirms kept there instead of in the file; then removes the entries
// no profile uses any more. Answers the list as saved (what load_profiles
// would answer now).
std::expected<std::vector<Profile>, Failure> save_profiles(const std::vector<Profile>& profiles,
                                                           secrets::SecretStore& store);

// Which passwords an export file holds: those in the list as given (one
// kept in the store is not in the list), those and every one the store keeps
// for the list's profiles, or none.
enum class ExportedPasswords { as_given, with_stored, none };

// `export_profiles`: writes `profiles` as an encrypted file at `file_path`,
// the same envelope and records as ever, without marks, so that every
// installation imports it. With the stored passwords, one the store has but
// does not hand out now (locked, not there) fails the export and nothing is
// written; a profile whose entry is gone is written without.
std::expected<void, Failure> export_profiles(const std::vector<Profile>& profiles,
                                             const std::string& file_path,
                                             ExportedPasswords passwords,
                                             secrets::SecretStore& store);

// `import_profiles`: the list in the encrypted file at `file_path`, as stored;
// its passwords go into the store at the next save.
std::expected<std::vector<Profile>, Failure> import_profiles(const std::string& file_path);

}  // namespace orvane::profiles
