// Passwords in the system's secret store, against a real Secret Service
// (gnome-keyring-daemon on a private session bus, one per test process:
// about 0.1 s): the move from the file into the store, the store kept in step
// with the profiles, what an earlier version's file and save do, exports,
// and a store that is locked, refuses, hangs or is not there at all.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "profiles/profile_commands.hpp"
#include "profiles/profile_json.hpp"
#include "profiles/stored_passwords.hpp"
#include "secrets/secret_store.hpp"
#include "tests/child_process.hpp"
#include "tests/commands/temp_home.hpp"
#include "tests/private_secret_service.hpp"
#include "tests/support/dispatch_support.hpp"

namespace orvane::secrets {

void PrintTo(const SecretKey& key, std::ostream* out) {
    *out << key_text(key);
}

}  // namespace orvane::secrets

namespace orvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using profiles::PasswordKept;
using profiles::Profile;
using secrets::SecretKey;
using secrets::SecretStore;
using secrets::SecretText;
using ::testing::UnorderedElementsAreArray;
using testing_support::call;
using Clock = std::chrono::steady_clock;

const fs::path fixtures = ORVANE_PROFILE_FIXTURES;

Profile profile(int n, std::string password) {
    return {"id-" + std::to_string(n),
            "Site " + std::to_string(n),
            "ftp" + std::to_string(n) + ".example.com",
            "deploy",
            std::move(password),
            static_cast<std::uint16_t>(2100 + n % 100),
            n % 3 == 0 ? "sftp" : "ftps",
            "/www",
            "",
            ""};
}

std::string password_of(int n) {
    return "pw-" + std::to_string(n) + " \"ä\\";
}

// The store with one kind of call answering `failure` without reaching it,
// from its `nth` call of that kind on (the way a store fails part-way: a
// keyring locked by the screen saver, a disk that filled, a daemon that hung).
class FailingFrom final : public SecretStore {
  public:
    enum class Call { store, lookup, remove };

    FailingFrom(std::unique_ptr<SecretStore> real, Call which, int nth, Failure failure)
        : real_(std::move(real)), which_(which), nth_(nth), failure_(std::move(failure)) {}

    std::expected<void, Failure> available() override { return real_->available(); }
    std::expected<void, Failure> store(const SecretKey& key, std::string_view label,
                                       const SecretText& secret) override {
        if (fails(Call::store)) {
            return std::unexpected(failure_);
        }
        return real_->store(key, label, secret);
    }
    std::expected<SecretText, Failure> lookup(const SecretKey& key) override {
        if (fails(Call::lookup)) {
            return std::unexpected(failure_);
        }
        return real_->lookup(key);
    }
    std::expected<void, Failure> remove(const SecretKey& key) override {
        if (fails(Call::remove)) {
            return std::unexpected(failure_);
        }
        return real_->remove(key);
    }
    std::expected<std::vector<SecretKey>, Failure> list() override { return real_->list(); }

    // The calls of `which` made, the failed ones included.
    int calls() const { return calls_; }

  private:
    bool fails(Call call) { return call == which_ && ++calls_ >= nth_; }

    std::unique_ptr<SecretStore> real_;
    Call which_;
    int nth_;
    Failure failure_;
    int calls_ = 0;
};

std::string lookup_text(SecretStore& store, const SecretKey& key) {
    auto found = store.lookup(key);
    return found ? std::string(found->view()) : "<" + found.error().text + ">";
}

std::unique_ptr<SecretStore> no_store() {
    return secrets::make_null_secret_store();
}

// What profiles.dat holds, marks and all, whatever the store holds.
std::vector<Profile> file_list() {
    auto read = profiles::load_profiles(*no_store());
    EXPECT_TRUE(read) << read.error().text;
    return read ? *read : std::vector<Profile>{};
}

json as_json(const std::vector<Profile>& list) {
    return json::parse(profiles::write_profile_list(list));
}

std::vector<Profile> as_profiles(const commands::Answer& answer) {
    EXPECT_TRUE(answer) << answer.error().text;
    if (!answer) {
        return {};
    }
    auto list = profiles::read_profile_list(*answer);
    EXPECT_TRUE(list) << list.error().text;
    return list ? *list : std::vector<Profile>{};
}

commands::Answer run_task(commands::Dispatcher& dispatcher, std::string_view command,
                          const json& args) {
    testing_support::AnswerBox box;
    dispatcher.dispatch(command, args, box.responder());
    if (!box.wait_for_answer(std::chrono::seconds(30))) {
        return std::unexpected(Failure{Failure::Kind::timeout, "not answered within 30 s"});
    }
    return box.first();
}

// The keyring daemon stopped (SIGSTOP) while the object lives: the bus takes
// the calls and nothing answers them.
class StoppedKeyring {
  public:
    explicit StoppedKeyring(pid_t pid) : pid_(pid) { EXPECT_EQ(::kill(pid_, SIGSTOP), 0); }
    StoppedKeyring(const StoppedKeyring&) = delete;
    StoppedKeyring& operator=(const StoppedKeyring&) = delete;
    ~StoppedKeyring() { ::kill(pid_, SIGCONT); }

  private:
    pid_t pid_;
};

// An upload request for `p` that names the profile instead of carrying the
// password; nothing listens on its port, so only the store is asked.
json request_for(const Profile& p) {
    return {{"host", p.host},
            {"username", p.username},
            {"password", ""},
            {"port", p.port},
            {"protocol", p.protocol},
            {"remote_path", "/www"},
            {"local_path", "/nonexistent"},
            {"password_from_profile", p.id}};
}

class StoredPasswords : public ::testing::Test {
  protected:
    // In this order: the home first clears the session bus from the
    // environment, the service then names its own.
    testing_support::TempHome home;
    orvane::testing::PrivateSecretService service;
    std::unique_ptr<SecretStore> store = secrets::open_system_secret_store();
    testing_support::RecordingSink sink;
    commands::Dispatcher dispatcher{sink};

    std::vector<SecretKey> listed() {
        auto keys = store->list();
        EXPECT_TRUE(keys) << keys.error().text;
        return keys ? *keys : std::vector<SecretKey>{};
    }

    std::vector<Profile> save(const std::vector<Profile>& list) {
        return as_profiles(call(dispatcher, "save_profiles",
                                {{"profiles", as_json(list)}, {"returnSaved", true}}));
    }
};

struct PartWay {
    const char* name;
    int nth;  // the store call that fails first
    Failure failure;
};

void PrintTo(const PartWay& c, std::ostream* out) {
    *out << c.name;
}

class MovingIn : public StoredPasswords, public ::testing::WithParamInterface<PartWay> {};

// 200 profiles of an earlier installation, their passwords in the file, move
// into the store; the store fails part-way. Each password is then in one
// place at least, the file gives up only those the store confirmed, and the
// next save moves the rest.
TEST_P(MovingIn, TwoHundredPasswordsWithAFailurePartWayLoseNone) {
    const PartWay& c = GetParam();
    constexpr int count = 200;
    std::vector<Profile> earlier;
    for (int n = 0; n < count; ++n) {
        earlier.push_back(profile(n, password_of(n)));
    }
    ASSERT_TRUE(profiles::save_profiles(earlier, *no_store()));
    auto loaded = profiles::load_profiles(*store);
    ASSERT_TRUE(loaded) << loaded.error().text;
    ASSERT_EQ(*loaded, earlier);

    FailingFrom failing(secrets::open_system_secret_store(), FailingFrom::Call::store, c.nth,
                        c.failure);
    auto saved = profiles::save_profiles(*loaded, failing);
    ASSERT_TRUE(saved) << saved.error().text;

    // Asked no further after the failure.
    EXPECT_EQ(failing.calls(), c.nth);
    const std::vector<Profile> in_file = file_list();
    ASSERT_EQ(in_file.size(), earlier.size());
    EXPECT_EQ(*saved, in_file);
    int moved = 0;
    for (int n = 0; n < count; ++n) {
        const Profile& p = in_file[static_cast<std::size_t>(n)];
        const std::string in_store = lookup_text(*store, profiles::secret_key_of(earlier[n]));
        if (n < c.nth - 1) {
            EXPECT_EQ(p.password, "") << n;
            EXPECT_EQ(p.password_kept, PasswordKept::store) << n;
            EXPECT_EQ(in_store, password_of(n)) << n;
            ++moved;
        } else {
            EXPECT_EQ(p, earlier[static_cast<std::size_t>(n)]) << n;
            EXPECT_THAT(in_store, ::testing::StartsWith("<")) << n;
        }
    }
    EXPECT_EQ(moved, c.nth - 1);
    EXPECT_EQ(listed().size(), static_cast<std::size_t>(moved));

    // The next save, the store healthy again, moves the rest; the page then
    // holds no password at all.
    const auto start = Clock::now();
    auto rest = profiles::save_profiles(in_file, *secrets::open_system_secret_store());
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    ASSERT_TRUE(rest) << rest.error().text;
    const std::vector<Profile>& page = *rest;
    std::cout << "[ figures  ] moved " << count - moved << " passwords in " << took.count()
              << " ms\n";
    ASSERT_EQ(page.size(), earlier.size());
    for (int n = 0; n < count; ++n) {
        EXPECT_EQ(page[static_cast<std::size_t>(n)].password, "") << n;
        EXPECT_EQ(lookup_text(*store, profiles::secret_key_of(earlier[n])), password_of(n)) << n;
    }
    EXPECT_EQ(file_list(), page);
    auto answer = call(dispatcher, "load_profiles");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->find("pw-"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MovingIn,
    ::testing::Values(
        PartWay{"refused_at_120",
                120,
                {Failure::Kind::refused, "Secret store refused the password: disk full"}},
        PartWay{"locked_at_1", 1, {Failure::Kind::locked, "Secret store locked: screen lock"}},
        PartWay{"silent_at_200",
                200,
                {Failure::Kind::timeout, "Secret store did not answer within 2000 ms"}}),
    [](const ::testing::TestParamInfo<PartWay>& info) { return info.param.name; });

// Rename, edit, delete, duplicate and import as the page does them: the whole
// list sent again. The store then holds the entries the list uses, no other.
TEST_F(StoredPasswords, TheStoreFollowsRenameEditDeleteDuplicateAndImport) {
    std::vector<Profile> page = save({profile(1, "pw-a"), profile(2, "pw-b"), profile(3, "pw-c")});
    ASSERT_EQ(page.size(), 3u);
    for (const Profile& p : page) {
        EXPECT_EQ(p.password, "");
        EXPECT_EQ(p.password_kept, PasswordKept::store);
    }

    // An export of the three with their passwords, imported back later.
    const fs::path exported = home.path() / "export.json";
    ASSERT_TRUE(call(dispatcher, "export_profiles",
                     {{"profiles", as_json(page)},
                      {"filePath", exported.string()},
                      {"includePasswords", true}}));

    page[0].name = "Renamed";
    page[1].host = "moved.example.com";  // another server: the old password does not follow
    Profile copy = page[0];              // the page's duplicate: a new id, the mark kept
    copy.id = "id-copy";
    copy.name += " (copia)";
    page.push_back(copy);
    page.erase(page.begin() + 2);  // deleted
    page = save(page);

    const SecretKey renamed = profiles::secret_key_of(page[0]);
    const SecretKey duplicate = profiles::secret_key_of(page[2]);
    EXPECT_THAT(listed(), UnorderedElementsAreArray({renamed, duplicate}));
    EXPECT_EQ(lookup_text(*store, duplicate), "pw-a");
    // The edited profile keeps its mark and has no entry: its connection asks.
    EXPECT_EQ(page[1].password_kept, PasswordKept::store);
    auto asked = run_task(dispatcher, "check_remote_dir", {{"config", request_for(page[1])}});
    ASSERT_FALSE(asked);
    EXPECT_EQ(asked.error().kind, Failure::Kind::not_found);
    EXPECT_EQ(asked.error().error_kind(), ErrorKind::password_missing);
    EXPECT_THAT(asked.error().text, ::testing::StartsWith("Password non disponibile: "));

    // An export with passwords: the edited profile has none to give and goes without.
    const fs::path edited = home.path() / "edited.json";
    ASSERT_TRUE(call(
        dispatcher, "export_profiles",
        {{"profiles", as_json(page)}, {"filePath", edited.string()}, {"includePasswords", true}}));
    std::vector<Profile> exported_now =
        as_profiles(call(dispatcher, "import_profiles", {{"filePath", edited.string()}}));
    ASSERT_EQ(exported_now.size(), 3u);
    EXPECT_EQ(exported_now[0].password, "pw-a");
    EXPECT_EQ(exported_now[1].password, "");
    EXPECT_EQ(exported_now[2].password, "pw-a");

    // The original goes; the copy keeps its own entry.
    page.erase(page.begin());
    page = save(page);
    EXPECT_THAT(listed(), UnorderedElementsAreArray({duplicate}));
    EXPECT_EQ(lookup_text(*store, duplicate), "pw-a");

    // The export holds the passwords; imported, they move into the store at the save.
    std::vector<Profile> imported =
        as_profiles(call(dispatcher, "import_profiles", {{"filePath", exported.string()}}));
    ASSERT_EQ(imported.size(), 3u);
    EXPECT_EQ(imported[2].password, "pw-c");
    EXPECT_EQ(imported[2].password_kept, PasswordKept::file);
    for (Profile& p : imported) {
        p.id = "imported-" + p.id;
        page.push_back(p);
    }
    page = save(page);
    EXPECT_EQ(listed().size(), 4u);
    EXPECT_EQ(lookup_text(*store, profiles::secret_key_of(page.back())), "pw-c");
    EXPECT_EQ(file_list(), page);
}

// A profile whose password the user does not want saved: nowhere, neither in
// the file nor in the store, and its old entry goes.
TEST_F(StoredPasswords, APasswordAskedAtEachConnectionIsKeptNowhere) {
    std::vector<Profile> page = save({profile(1, "pw-a")});
    ASSERT_EQ(listed().size(), 1u);
    page[0].password = "typed this session";
    page[0].password_kept = PasswordKept::ask;
    page = save(page);
    EXPECT_EQ(page[0].password, "");
    EXPECT_EQ(page[0].password_kept, PasswordKept::ask);
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(file_list(), page);
}

// An earlier version reads a file with marks (the key is unknown to it and
// skipped), shows the profiles with an empty password, and when it saves
// writes them without the mark. The store still has the passwords: this
// version finds them again and removes none.
TEST_F(StoredPasswords, AnEarlierVersionsSaveLosesNoPassword) {
    save({profile(1, "pw-a"), profile(2, "pw-b")});
    std::vector<Profile> earlier = file_list();
    for (Profile& p : earlier) {
        EXPECT_EQ(p.password, "");
        p.password_kept = PasswordKept::file;  // the record an earlier version writes
    }
    // A profile with a password that is really empty (anonymous FTP) stays so.
    earlier.push_back(profile(3, ""));
    ASSERT_TRUE(profiles::save_profiles(earlier, *no_store()));
    ASSERT_EQ(testing_support::file_content(home.profiles_file()).find("passwordKept"),
              std::string::npos);

    std::vector<Profile> page = as_profiles(call(dispatcher, "load_profiles"));
    ASSERT_EQ(page.size(), 3u);
    EXPECT_EQ(page[0].password_kept, PasswordKept::store);
    EXPECT_EQ(page[1].password_kept, PasswordKept::store);
    EXPECT_EQ(page[2].password_kept, PasswordKept::file);

    // Saved again by this version from a list that lost the marks once more
    // (the page read the file while the store was locked): nothing goes.
    save(earlier);
    EXPECT_EQ(listed().size(), 2u);
    EXPECT_EQ(lookup_text(*store, profiles::secret_key_of(page[1])), "pw-b");
    EXPECT_EQ(file_list(), page);
}

// The profile file of an earlier build (checked in): its passwords move into
// the store, and an export with passwords is again what that build wrote.
TEST_F(StoredPasswords, TheFileOfAnEarlierBuildMovesInAndExportsAsItWas) {
    fs::create_directories(home.profiles_file().parent_path());
    fs::copy_file(fixtures / "profiles.dat", home.profiles_file());
    auto earlier = call(dispatcher, "load_profiles");
    ASSERT_TRUE(earlier) << earlier.error().text;

    std::vector<Profile> page = save(as_profiles(earlier));
    // Three passwords, and one that is empty: nothing to move.
    EXPECT_EQ(listed().size(), 3u);
    EXPECT_EQ(page[2].password_kept, PasswordKept::file);
    for (const Profile& p : file_list()) {
        EXPECT_EQ(p.password, "");
    }

    const fs::path with = home.path() / "with.json";
    const fs::path without = home.path() / "without.json";
    const fs::path as_sent = home.path() / "as-sent.json";
    ASSERT_TRUE(call(
        dispatcher, "export_profiles",
        {{"profiles", as_json(page)}, {"filePath", with.string()}, {"includePasswords", true}}));
    ASSERT_TRUE(call(dispatcher, "export_profiles",
                     {{"profiles", as_json(page)},
                      {"filePath", without.string()},
                      {"includePasswords", false}}));
    // Not asked for: what the page sent, and it holds no stored password.
    std::vector<Profile> typed = page;
    typed[3].password = "typed now";
    ASSERT_TRUE(call(dispatcher, "export_profiles",
                     {{"profiles", as_json(typed)}, {"filePath", as_sent.string()}}));
    auto independent = [](const fs::path& file) {
        auto run = testing_support::run_program(
            ORVANE_PYTHON3, {(fixtures / "independent_envelope.py").string(), "open", file});
        EXPECT_EQ(run.exit_status, 0) << run.err;
        return run.out;
    };
    EXPECT_EQ(independent(with), independent(fixtures / "profiles.dat"));
    auto plain = profiles::read_profile_list(independent(without));
    ASSERT_TRUE(plain) << plain.error().text;
    ASSERT_EQ(plain->size(), 4u);
    for (const Profile& p : *plain) {
        EXPECT_EQ(p.password, "");
        EXPECT_EQ(p.password_kept, PasswordKept::file);
    }
    EXPECT_EQ(independent(without).find("passwordKept"), std::string::npos);
    auto given = profiles::read_profile_list(independent(as_sent));
    ASSERT_TRUE(given) << given.error().text;
    ASSERT_EQ(given->size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*given)[i].password, "") << i;
        EXPECT_EQ((*given)[i].password_kept, PasswordKept::file) << i;
    }
    EXPECT_EQ((*given)[3].password, "typed now");
}

// A locked store (the screen locked, the session idle): every password stays
// where it was, typed ones go to the file, no entry is removed, and what needs
// a password from the store says the store is locked.
TEST_F(StoredPasswords, ALockedStoreKeepsEveryPasswordWhereItWas) {
    std::vector<Profile> page = save({profile(1, "pw-a"), profile(2, "pw-b")});
    ASSERT_EQ(listed().size(), 2u);
    service.lock();

    page.erase(page.begin() + 1);  // its entry would go at an unlocked save
    page.push_back(profile(3, "pw-c"));
    page = save(page);
    EXPECT_EQ(page[0].password_kept, PasswordKept::store);
    EXPECT_EQ(page[1].password, "pw-c");
    EXPECT_EQ(page[1].password_kept, PasswordKept::file);
    EXPECT_EQ(file_list(), page);

    auto status = call(dispatcher, "secret_store_status");
    ASSERT_TRUE(status);
    EXPECT_EQ(json::parse(*status)["state"], "locked");
    auto asked = run_task(dispatcher, "upload_folder", {{"config", request_for(page[0])}});
    ASSERT_FALSE(asked);
    EXPECT_EQ(asked.error().error_kind(), ErrorKind::store_locked);
    const fs::path exported = home.path() / "export.json";
    auto refused = call(
        dispatcher, "export_profiles",
        {{"profiles", as_json(page)}, {"filePath", exported.string()}, {"includePasswords", true}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Failure::Kind::locked);
    EXPECT_EQ(refused.error().text.find(R"(Password of profile "Site 1": )"), 0u)
        << refused.error().text;
    EXPECT_FALSE(fs::exists(exported));

    // Unlocked again (a new login): the next save moves the typed password in
    // and removes the entry of the deleted profile.
    service.restart();
    page = save(page);
    EXPECT_EQ(page[1].password_kept, PasswordKept::store);
    EXPECT_THAT(listed(), UnorderedElementsAreArray({profiles::secret_key_of(page[0]),
                                                     profiles::secret_key_of(page[1])}));
    EXPECT_EQ(lookup_text(*store, profiles::secret_key_of(page[1])), "pw-c");
}

// A keyring on a read-only disk: it hands out what it has and refuses every
// write. Typed passwords stay in the file, no entry is removed.
TEST_F(StoredPasswords, AStoreThatRefusesWritesLeavesThePasswordsInTheFile) {
    std::vector<Profile> page = save({profile(1, "pw-a"), profile(2, "pw-b")});
    service.restart("read-only");

    page.erase(page.begin());
    page.push_back(profile(3, "pw-c"));
    page[0].password = "pw-b changed";
    page = save(page);
    EXPECT_EQ(page[0].password, "pw-b changed");
    EXPECT_EQ(page[1].password, "pw-c");
    EXPECT_EQ(file_list(), page);
    EXPECT_EQ(listed().size(), 2u);
    EXPECT_EQ(lookup_text(*store, profiles::secret_key_of(profile(1, ""))), "pw-a");
}

// A keyring daemon that stops answering holds a save no longer than the
// command's limit, and the passwords stay in the file.
TEST_F(StoredPasswords, AStoreThatHangsHoldsASaveOnlyToItsLimit) {
    std::vector<Profile> page = save({profile(1, "pw-a")});
    StoppedKeyring stopped(service.keyring_pid());
    page.push_back(profile(2, "pw-b"));

    const auto start = Clock::now();
    page = save(page);
    const auto took = Clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(8));
    EXPECT_EQ(page[1].password, "pw-b");
    EXPECT_EQ(page[0].password_kept, PasswordKept::store);
}

// No session bus (a server, a container, a login over SSH): the passwords stay
// in the file exactly as before, and a request that names its profile says
// that there is no store to ask.
TEST(StoredPasswordsAbsent, WithoutASessionBusPasswordsStayInTheFileAsBefore) {
    testing_support::TempHome home;
    testing_support::RecordingSink sink;
    commands::Dispatcher dispatcher{sink};
    const std::vector<Profile> list{profile(1, "pw-a"), profile(2, "")};
    auto saved = call(dispatcher, "save_profiles", {{"profiles", as_json(list)}});
    ASSERT_TRUE(saved) << saved.error().text;
    EXPECT_EQ(*saved, "null");
    EXPECT_EQ(file_list(), list);

    auto status = call(dispatcher, "secret_store_status");
    ASSERT_TRUE(status);
    EXPECT_EQ(json::parse(*status)["state"], "unavailable");
    Profile stored = profile(3, "");
    stored.password_kept = PasswordKept::store;
    auto asked = run_task(dispatcher, "test_connection", {{"config", request_for(stored)}});
    ASSERT_TRUE(asked) << asked.error().text;
    const json answer = json::parse(*asked);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["kind"], "store_unavailable");
}

}  // namespace
}  // namespace orvane
