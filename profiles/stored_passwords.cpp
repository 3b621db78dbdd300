#include "profiles/stored_passwords.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace orvane::profiles {

namespace {

using secrets::SecretKey;
using secrets::SecretStore;
using secrets::SecretText;

// What the store's own window shows for an entry: the server and login, not
// the profile's name, which can change without the entry.
std::string label_of(const Profile& profile) {
    return fmt::format("Orvane: {}://{}@{}:{}", profile.protocol, profile.username, profile.host,
                       profile.port);
}

bool contains(const std::vector<SecretKey>& keys, const SecretKey& key) {
    return std::ranges::find(keys, key) != keys.end();
}

bool same_login(const SecretKey& a, const SecretKey& b) {
    return a.host == b.host && a.port == b.port && a.username == b.username &&
           a.protocol == b.protocol;
}

// A failure after which the store is not asked again in this command: only a
// key or a password it will not take concerns that one entry alone.
bool store_unusable(const Failure& failure) {
    return failure.kind != Failure::Kind::invalid_request;
}

// One pass of a save over the list, asking the store until it fails.
class MoveIn {
  public:
    MoveIn(const std::vector<Profile>& profiles, SecretStore& store)
        : profiles_(profiles), store_(store) {}

    PasswordsMovedIn run() {
        PasswordsMovedIn out{profiles_, {}};
        if (auto available = store_.available(); !available) {
            usable_ = false;
        }
        if (usable_) {
            auto listed = store_.list();
            if (listed) {
                existing_ = std::move(*listed);
            } else {
                usable_ = false;
            }
        }
        for (Profile& profile : out.file) {
            place(profile);
        }
        if (!usable_) {
            return out;
        }
        std::vector<SecretKey> in_use;
        for (const Profile& profile : out.file) {
            if (profile.password_kept == PasswordKept::store) {
                in_use.push_back(secret_key_of(profile));
            }
        }
        for (SecretKey& key : existing_) {
            if (!contains(in_use, key)) {
                out.unused.push_back(std::move(key));
            }
        }
        return out;
    }

  private:
    // Where `profile`'s password is to be: the store, the file, or nowhere.
    void place(Profile& profile) {
        if (profile.password_kept == PasswordKept::ask) {
            secrets::wipe_string(profile.password);
            return;
        }
        if (!profile.password.empty()) {
            // A password typed or read from the file: it stays there until
            // the store has it.
            if (usable_ && keep(profile, SecretText(std::string_view(profile.password)))) {
                secrets::wipe_string(profile.password);
                profile.password_kept = PasswordKept::store;
                // A copy later in the list finds it.
                if (SecretKey key = secret_key_of(profile); !contains(existing_, key)) {
                    existing_.push_back(std::move(key));
                }
            } else {
                profile.password_kept = PasswordKept::file;
            }
            return;
        }
        if (!usable_) {
            return;
        }
        const SecretKey key = secret_key_of(profile);
        if (contains(existing_, key)) {
            profile.password_kept = PasswordKept::store;
            return;
        }
        if (profile.password_kept == PasswordKept::store) {
            // No entry of its own: a copy of a profile of the list keeps the
            // entry of its original. Without one the mark stays, and the
            // connection asks for the password.
            copy_entry_of_same_login(profile, key);
        }
    }

    bool keep(const Profile& profile, const SecretText& password) {
        auto stored = store_.store(secret_key_of(profile), label_of(profile), password);
        if (!stored) {
            usable_ = !store_unusable(stored.error());
            return false;
        }
        return true;
    }

    void copy_entry_of_same_login(const Profile& profile, const SecretKey& key) {
        for (const Profile& other : profiles_) {
            const SecretKey other_key = secret_key_of(other);
            if (other_key.profile_id == key.profile_id || !same_login(other_key, key) ||
                !contains(existing_, other_key)) {
                continue;
            }
            auto password = store_.lookup(other_key);
            if (!password) {
                if (password.error().kind == Failure::Kind::not_found) {
                    continue;
                }
                usable_ = false;
                return;
            }
            if (keep(profile, *password)) {
                existing_.push_back(key);
            }
            return;
        }
    }

    const std::vector<Profile>& profiles_;
    SecretStore& store_;
    bool usable_ = true;
    std::vector<SecretKey> existing_;
};

}  // namespace

SecretKey secret_key_of(const Profile& profile) {
    return {profile.id, profile.host, profile.port, profile.username, profile.protocol};
}

void find_passwords_in_store(std::vector<Profile>& profiles, SecretStore& store) {
    auto unmarked = [](const Profile& profile) {
        return profile.password_kept == PasswordKept::file && profile.password.empty();
    };
    if (std::ranges::none_of(profiles, unmarked)) {
        return;
    }
    auto listed = store.list();
    if (!listed) {
        return;
    }
    for (Profile& profile : profiles) {
        if (unmarked(profile) && contains(*listed, secret_key_of(profile))) {
            profile.password_kept = PasswordKept::store;
        }
    }
}

PasswordsMovedIn move_passwords_in(const std::vector<Profile>& profiles, SecretStore& store) {
    return MoveIn(profiles, store).run();
}

void remove_unused_entries(const std::vector<SecretKey>& unused, SecretStore& store) {
    for (const SecretKey& key : unused) {
        if (!store.remove(key)) {
            return;
        }
    }
}

std::expected<std::vector<Profile>, Failure> with_passwords_from_store(
    std::vector<Profile> profiles, SecretStore& store) {
    for (Profile& profile : profiles) {
        if (profile.password_kept == PasswordKept::store && profile.password.empty()) {
            auto password = store.lookup(secret_key_of(profile));
            if (password) {
                profile.password = std::string(password->view());
            } else if (password.error().kind != Failure::Kind::not_found) {
                return std::unexpected(
                    std::move(password.error())
                        .prefixed(fmt::format("Password of profile \"{}\": ", profile.name)));
            }
        }
        if (profile.password_kept == PasswordKept::ask) {
            profile.password.clear();
        }
        profile.password_kept = PasswordKept::file;
    }
    return profiles;
}

std::vector<Profile> as_given(std::vector<Profile> profiles) {
    for (Profile& profile : profiles) {
        if (profile.password_kept == PasswordKept::ask) {
            secrets::wipe_string(profile.password);
        }
        profile.password_kept = PasswordKept::file;
    }
    return profiles;
}

std::vector<Profile> without_passwords(std::vector<Profile> profiles) {
    for (Profile& profile : profiles) {
        secrets::wipe_string(profile.password);
        profile.password_kept = PasswordKept::file;
    }
    return profiles;
}

}  // namespace orvane::profiles
