/*
 * Loads, saves, exports and imports lists of profiles as encrypted files. Reading goes from file
 * text to envelope, to decrypted JSON, to the list; writing runs the same layers backwards through
 * seal_envelope and ends in replace_file. Loading and saving use the path from get_profiles_path,
 * while export and import take one from the caller. A save moves passwords into the store first
 * and removes unused entries only after the file is replaced, and that order must stay.
 */
#include "profiles/profile_commands.hpp"

#include <sys/stat.h>

#include "common/text_file.hpp"
#include "profiles/file_io.hpp"
#include "profiles/profile_crypto.hpp"
#include "profiles/profile_json.hpp"
#include "profiles/profiles_path.hpp"
#include "profiles/stored_passwords.hpp"
#include "profiles/stored_profiles.hpp"

namespace orvane::profiles {

namespace {

// Envelope text → profile list: "Parse error: {}", decrypt_data's messages, "JSON error: {}".
std::expected<std::vector<Profile>, Failure> open_envelope(std::string_view text) {
    auto envelope = read_envelope(text);
    if (!envelope) {
        return std::unexpected(std::move(envelope.error()).prefixed("Parse error: "));
    }
    auto plaintext = decrypt_data(envelope->nonce, envelope->profiles);
    if (!plaintext) {
        // No prefix here: decrypt_data has already put its own, such as "Nonce decode error: ", in
        // front.
        return std::unexpected(std::move(plaintext.error()));
    }
    auto profiles = read_profile_list(*plaintext);
    if (!profiles) {
        return std::unexpected(std::move(profiles.error()).prefixed("JSON error: "));
    }
    return profiles;
}

// Load, save and import share this reader, so the test save_profiles makes before overwriting a
// file is the same one load_profiles applies.
std::expected<std::vector<Profile>, Failure> read_profiles_file(const std::filesystem::path& path) {
    auto text = read_text_file(path, kMaxProfilesFile);
    if (!text) {
        return std::unexpected(std::move(text.error()).prefixed("Read error: "));
    }
    return open_envelope(*text);
}

// Profile list → envelope text: "Serialize error: {}" cannot occur with this
// writer; encrypt_data's messages pass through.
std::expected<std::string, Failure> seal_envelope(const std::vector<Profile>& profiles) {
    auto sealed = encrypt_data(write_profile_list(profiles));
    if (!sealed) {
        return std::unexpected(std::move(sealed.error()));
    }
    return write_envelope(
        StoredProfiles{1, std::move(sealed->nonce), std::move(sealed->ciphertext)});
}

// Asks only whether stat succeeds, which needs no read permission on the file itself. A file that
// exists but may not be read passes here and fails later in read_profiles_file.
bool metadata_readable(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

std::expected<std::vector<Profile>, Failure> load_profiles(secrets::SecretStore& store) {
    std::filesystem::path path = get_profiles_path();
    if (!metadata_readable(path)) {
        return std::vector<Profile>{};
    }
    auto profiles = read_profiles_file(path);
    if (profiles) {
        find_passwords_in_store(*profiles, store);
    }
    return profiles;
}

std::expected<std::vector<Profile>, Failure> save_profiles(const std::vector<Profile>& profiles,
                                                           secrets::SecretStore& store) {
    std::filesystem::path path = get_profiles_path();
    // From here on moved.file stands in for the argument: it is what gets sealed, written and
    // returned.
    PasswordsMovedIn moved = move_passwords_in(profiles, store);
    auto envelope = seal_envelope(moved.file);
    if (!envelope) {
        return std::unexpected(std::move(envelope.error()));
    }
    // A file that no longer loads may still hold the user's only copy of their
    // profiles: keep it beside the new one instead of overwriting it.
    if (metadata_readable(path) && !read_profiles_file(path)) {
        // A backup that fails ends the save here, before replace_file touches the file that did
        // not load.
        if (auto kept = keep_as_backup(path); !kept) {
            return std::unexpected(std::move(kept.error()).prefixed("Write error: "));
        }
    }
    if (auto written = replace_file(path, *envelope); !written) {
        return std::unexpected(std::move(written.error()).prefixed("Write error: "));
    }
    // Only now does no file need them.
    remove_unused_entries(moved.unused, store);
    return std::move(moved.file);
}

std::expected<void, Failure> export_profiles(const std::vector<Profile>& profiles,
                                             const std::string& file_path,
                                             ExportedPasswords passwords,
                                             secrets::SecretStore& store) {
    // Settled before anything is sealed or written, so a store failure under with_stored leaves
    // whatever is at file_path as it was.
    std::expected<std::vector<Profile>, Failure> exported =
        passwords == ExportedPasswords::with_stored ? with_passwords_from_store(profiles, store)
        : passwords == ExportedPasswords::none      ? without_passwords(profiles)
                                                    : as_given(profiles);
    if (!exported) {
        return std::unexpected(std::move(exported.error()));
    }
    auto envelope = seal_envelope(*exported);
    if (!envelope) {
        return std::unexpected(std::move(envelope.error()));
    }
    if (auto written = replace_file(file_path, *envelope); !written) {
        return std::unexpected(std::move(written.error()).prefixed("Write error: "));
    }
    return {};
}

// There is no existence check as in load_profiles, so a path that cannot be read gives a "Read
// error: " failure instead of an empty list.
std::expected<std::vector<Profile>, Failure> import_profiles(const std::string& file_path) {
    return read_profiles_file(file_path);
}

}  // namespace orvane::profiles
