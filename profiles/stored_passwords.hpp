#pragma once

// Where the passwords of a profile list live: the system's secret store when
// one is there, else the profile file as before. The file then holds, for a
// profile whose password the store has confirmed, an empty password and the
// mark "passwordKept":"store".
//
// Nothing here ever loses a password: one leaves the file only after the
// store has confirmed it, and an entry leaves the store only once a file that
// no longer needs it has been written. After the first failure that says the
// store cannot be used now (none, locked, refused, no answer), nothing more
// is asked of it for the rest of the command.

#include <expected>
#include <string>
#include <vector>

#include "common/failure.hpp"
#include "profiles/profile.hpp"
#include "secrets/secret_store.hpp"

namespace orvane::profiles {

// The key of `profile`'s entry: its id, host, port, user and protocol, so
// that a profile changed to name another server or login never receives the
// password of the one it named before.
secrets::SecretKey secret_key_of(const Profile& profile);

// Marks, in a list just read from a file, the profiles with an empty password
// whose password the store holds although the file does not say so: an
// earlier version read the file, knew nothing of the mark and saved it
// without. One call to the store, made only when such a profile is in the
// list; when the store cannot tell, the list stays as read.
void find_passwords_in_store(std::vector<Profile>& profiles, secrets::SecretStore& store);

// What a save is to write, and what it may remove from the store afterwards.
struct PasswordsMovedIn {
    // The list as the file is to hold it: every password the store confirmed
    // replaced by the mark; the others where they were.
    std::vector<Profile> file;
    // Our entries that no profile of `file` uses. Empty unless the store
    // answered every call of the move: a partial view removes nothing.
    std::vector<secrets::SecretKey> unused;
};

// Moves the passwords of `profiles` into the store: each password in the
// list, and for a profile marked as kept in the store whose entry is not
// there (a duplicate, an imported copy of one's own file), the entry of a
// profile of the list with the same server and login. A profile that asks at
// each connection keeps its password nowhere.
PasswordsMovedIn move_passwords_in(const std::vector<Profile>& profiles,
                                   secrets::SecretStore& store);

// Removes `unused` (of move_passwords_in) once the file is written; stops at
// the first failure, the rest staying for the next save.
void remove_unused_entries(const std::vector<secrets::SecretKey>& unused,
                           secrets::SecretStore& store);

// `profiles` with the password of every profile marked as kept in the store
// read from it and the mark gone: the list an export file holds, readable
// by any installation. A profile whose entry is not there has no password to
// give and goes without; the first password the store has but does not hand
// out now (locked, no_store, timeout, ...) fails the whole list, with a text
// that names the profile.
std::expected<std::vector<Profile>, Failure> with_passwords_from_store(
    std::vector<Profile> profiles, secrets::SecretStore& store);

// `profiles` as given and without marks: a password kept in the store or
// asked for is not in the list, so it is not in the file either.
std::vector<Profile> as_given(std::vector<Profile> profiles);

// `profiles` with every password empty and no mark: an export without them.
std::vector<Profile> without_passwords(std::vector<Profile> profiles);

}  // namespace orvane::profiles
