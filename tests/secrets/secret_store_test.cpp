// The secret store against a real Secret Service (gnome-keyring-daemon on a
// private session bus, started per test process: about 0.1 s).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/unique_fd.hpp"
#include "secrets/glib_handle.hpp"
#include "secrets/libsecret_schema.hpp"
#include "secrets/secret_store.hpp"
#include "tests/private_secret_service.hpp"

namespace orvane::secrets {

// Drives store, lookup, remove, list and available on the system secret store and checks their
// answers when the keyring is healthy, locked, read-only, absent or hung. The fixture starts a
// private service and then opens the store; tests that need another setting start their own
// service or change the environment before they open one. A second way into the same keyring,
// straight through libsecret, plants entries and locks the collection without the store's
// knowledge. Small helpers turn the std::expected results into a text, a kind or an optional
// failure for the assertions.
void PrintTo(const SecretKey& key, std::ostream* out) {
    *out << key_text(key);
}

namespace {

using orvane::testing::PrivateSecretService;
using ::testing::UnorderedElementsAreArray;
using Clock = std::chrono::steady_clock;

// Keys made here differ in the profile id alone, so two of them stay apart only if the store takes
// that attribute into account.
SecretKey key_for(std::string profile_id) {
    return {std::move(profile_id), "files.example.com", 2222, "deploy", "sftp"};
}

// A failure comes back as its text in angle brackets, so a comparison with the expected password
// fails and shows the reason.
std::string lookup_text(SecretStore& store, const SecretKey& key) {
    auto found = store.lookup(key);
    if (!found) {
        return "<" + found.error().text + ">";
    }
    // Copied, because the view points into the result, which ends with this function.
    return std::string(found->view());
}

// The failure of a call; nothing for a success.
template <typename T>
std::optional<Failure> failure_of(const std::expected<T, Failure>& result) {
    return result ? std::nullopt : std::optional(result.error());
}

// Nothing for a success, so comparing with a kind also fails when a call succeeds that should not.
template <typename T>
std::optional<Failure::Kind> kind_of(const std::expected<T, Failure>& result) {
    return result ? std::nullopt : std::optional(result.error().kind);
}

// For messages behind an assertion: error() may be read only when the result holds one, so a
// success gives an empty text.
template <typename T>
std::string text_of(const std::expected<T, Failure>& result) {
    return result ? std::string() : result.error().text;
}

// Each failure is of `kind` and names no password.
void expect_failures(const std::vector<std::pair<const char*, std::optional<Failure>>>& results,
                     Failure::Kind kind) {
    for (const auto& [what, failure] : results) {
        // Guards the dereferences below. It also leaves this helper at the first call that
        // succeeded, so the entries after it go unchecked.
        ASSERT_TRUE(failure) << what;
        EXPECT_EQ(failure->kind, kind) << what << ": " << failure->text;
        // Finds a leaked password by its prefix, so tests that use this helper must begin their
        // passwords with "secret-" for the check to mean anything.
        EXPECT_THAT(failure->text, ::testing::Not(::testing::HasSubstr("secret-"))) << what;
    }
}

// Another program's entry, under a schema of its own with attributes named
// like ours: our list and sweep must never see it.
const SecretSchema& other_schema() {
    // Static, so the address handed to libsecret stays valid for the rest of the process.
    static const SecretSchema schema = schema_of(
        "org.example.OtherProgram",
        {{"profile", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"host", SECRET_SCHEMA_ATTRIBUTE_STRING}});
    return schema;
}

HashTableHandle attribute_table(std::initializer_list<std::pair<const char*, std::string>> values) {
    // The table owns its names and values: both are duplicated on insertion and freed with g_free.
    // Callers can therefore pass temporaries, such as the text of a port number.
    HashTableHandle table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    for (const auto& [name, value] : values) {
        g_hash_table_insert(table.get(), g_strdup(name), g_strdup(value.c_str()));
    }
    return table;
}

// The test's own way into the keyring, through libsecret directly.
class Keyring {
  public:
    Keyring() {
        ErrorHandle error;
        // Opens a service object of its own rather than libsecret's shared one. The private
        // service must be running by then.
        service_.reset(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                SECRET_SERVICE_OPEN_SESSION, nullptr, out(error)));
        // EXPECT and not ASSERT, since ASSERT returns from the function and cannot be used in a
        // constructor.
        EXPECT_TRUE(service_) << (error ? error->message : "");
    }

    // The profile is fixed at p1, so the host alone tells these entries apart.
    void store_other(const std::string& host, const std::string& secret) {
        store(&other_schema(), attribute_table({{"profile", "p1"}, {"host", host}}), secret);
    }

    std::string lookup_other(const std::string& host) {
        ErrorHandle error;
        ValueHandle value(secret_service_lookup_sync(
            service_.get(), &other_schema(),
            attribute_table({{"profile", "p1"}, {"host", host}}).get(), nullptr, out(error)));
        // The text belongs to the value handle; it is copied into the returned string before the
        // handle releases it.
        return value ? secret_value_get_text(value.get()) : "<none>";
    }

    // An entry of our schema as another tool could save it: a password of
    // any size.
    void store_raw(const SecretKey& key, const std::string& secret) {
        // Goes around the store's own size check while using the same schema and attribute names,
        // so the store's lookup finds the entry. Attribute values are strings here, so port 2222
        // is saved as "2222".
        store(&profile_schema(),
              attribute_table({{profile_attribute, key.profile_id},
                               {host_attribute, key.host},
                               {port_attribute, std::to_string(key.port)},
                               {user_attribute, key.username},
                               {protocol_attribute, key.protocol}}),
              secret);
    }

    // Locks the default collection as the desktop does (screen lock, a
    // timeout): no prompt is needed for that.
    void lock() {
        ErrorHandle error;
        ObjectHandle<SecretCollection> collection(
            secret_collection_for_alias_sync(service_.get(), SECRET_COLLECTION_DEFAULT,
                                             SECRET_COLLECTION_NONE, nullptr, out(error)));
        // Leaves before a null collection could get into the list below.
        ASSERT_TRUE(collection) << (error ? error->message : "no default collection");
        // A one-element list on the stack: the lock call only reads it, so nothing has to be
        // freed.
        GList objects{collection.get(), nullptr, nullptr};
        // The call returns how many objects it locked, so exactly 1 means that the default
        // collection is locked now.
        EXPECT_EQ(secret_service_lock_sync(service_.get(), &objects, nullptr, nullptr, out(error)),
                  1)
            << (error ? error->message : "");
    }

  private:
    void store(const SecretSchema* schema, const HashTableHandle& attributes,
               const std::string& secret) {
        // The length is passed explicitly, so the secret is taken whole instead of up to its first
        // zero byte.
        ValueHandle value(
            secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
        ErrorHandle error;
        EXPECT_TRUE(secret_service_store_sync(service_.get(), schema, attributes.get(),
                                              SECRET_COLLECTION_DEFAULT, "by hand", value.get(),
                                              nullptr, out(error)))
            << (error ? error->message : "");
    }

    ObjectHandle<SecretService> service_;
};

class SecretStoreTest : public ::testing::Test {
  protected:
    // Declared before the store, so the service is up when the store opens and is stopped only
    // after the store is gone.
    PrivateSecretService service_;
    std::unique_ptr<SecretStore> store_ = open_system_secret_store();
};

TEST_F(SecretStoreTest, EachAttributeKeepsEntriesApartAndRemoveTakesOnlyItsOwn) {
    const SecretKey base = key_for("p1");
    struct Case {
        const char* differs;
        SecretKey key;
    };
    // Each case after the first changes exactly one attribute of the base key. If the store
    // ignored that attribute, the case would share an entry with the base and one password would
    // overwrite the other.
    std::vector<Case> cases{
        {"same", base},
        {"profile", {"p2", base.host, base.port, base.username, base.protocol}},
        {"host", {base.profile_id, "other.example.com", base.port, base.username, base.protocol}},
        {"port", {base.profile_id, base.host, 22, base.username, base.protocol}},
        {"user", {base.profile_id, base.host, base.port, "admin", base.protocol}},
        {"protocol", {base.profile_id, base.host, base.port, base.username, "ftps"}},
    };
    // All are saved before any is read, so an entry that replaced another shows up in the next
    // loop.
    for (const Case& c : cases) {
        ASSERT_TRUE(store_->store(c.key, "Orvane test", SecretText("pw-" + std::string(c.differs))))
            << c.differs;
    }
    for (const Case& c : cases) {
        EXPECT_EQ(lookup_text(*store_, c.key), "pw-" + std::string(c.differs)) << c.differs;
    }

    ASSERT_TRUE(store_->remove(base));
    // The other five must survive this: a remove that matched on fewer attributes would take some
    // of them along.
    EXPECT_EQ(kind_of(store_->lookup(base)), Failure::Kind::not_found);
    for (const Case& c : cases) {
        if (c.key != base) {
            EXPECT_EQ(lookup_text(*store_, c.key), "pw-" + std::string(c.differs)) << c.differs;
        }
    }
    // Already gone is removed.
    EXPECT_TRUE(store_->remove(base));
    // Six cases less the removed base leave five entries; the second remove took nothing more.
    EXPECT_EQ(store_->list()->size(), cases.size() - 1);
}

TEST_F(SecretStoreTest, StoringUnderTheSameKeyReplacesTheEntry) {
    const SecretKey key = key_for("p1");
    ASSERT_TRUE(store_->store(key, "first", SecretText(std::string("one"))));
    // The label differs as well, and there must still be one entry: the label is no part of what
    // identifies it.
    ASSERT_TRUE(store_->store(key, "second", SecretText(std::string("two"))));
    EXPECT_EQ(lookup_text(*store_, key), "two");
    auto keys = store_->list();
    ASSERT_TRUE(keys) << text_of(keys);
    EXPECT_THAT(*keys, UnorderedElementsAreArray({key}));
}

TEST_F(SecretStoreTest, UnicodeKeyAndA4KiBPasswordComeBackByteForByte) {
    // Characters the Keychain's text form escapes, letters beyond ASCII.
    const SecretKey key{"prof/1:@%ü", "bücher.例え.jp", 65535, "José Ñúñez@corp", "ftps"};
    std::string secret;
    // The piece is 11 bytes in UTF-8, so the loop ends after 372 rounds with 4092 bytes, the first
    // multiple of 11 that is not below 4088.
    while (secret.size() < 4096 - 8) {
        secret += "päss\"\\😀";
    }
    secret += std::string(1, '\0') + "tail";
    // The zero byte and "tail" bring the length to 4097, and this cuts it to 4096. The secret ends
    // in a zero byte and "tai", and the cut splits no UTF-8 character.
    secret.resize(4096, 'x');
    ASSERT_TRUE(
        store_->store(key, "Orvane: José Ñúñez@corp on bücher.例え.jp", SecretText(secret)));

    auto found = store_->lookup(key);
    ASSERT_TRUE(found) << text_of(found);
    EXPECT_EQ(found->size(), 4096u);
    // Compared as std::string, so the bytes behind the embedded zero count too.
    EXPECT_EQ(std::string(found->view()), secret);
    auto keys = store_->list();
    ASSERT_TRUE(keys) << text_of(keys);
    EXPECT_THAT(*keys, UnorderedElementsAreArray({key}));
}

TEST_F(SecretStoreTest, PasswordsBeyondTheLimitAreNeitherSavedNorHandedOut) {
    const SecretKey key = key_for("p1");
    // One byte over the limit is enough to be turned down, as a fault of the request.
    auto too_long =
        store_->store(key, "Orvane", SecretText(std::string(max_secret_bytes + 1, 'a')));
    EXPECT_EQ(kind_of(too_long), Failure::Kind::invalid_request);
    // Nothing was saved, not even a shortened password.
    EXPECT_EQ(kind_of(store_->lookup(key)), Failure::Kind::not_found);

    // Another tool saved one under our schema that is larger than we take.
    Keyring keyring;
    keyring.store_raw(key, std::string(max_secret_bytes + 1, 'b'));
    // The entry exists this time, so the answer is not not_found: the fault lies in what the
    // keyring returned.
    EXPECT_EQ(kind_of(store_->lookup(key)), Failure::Kind::invalid_reply);
}

TEST_F(SecretStoreTest, KeysThatCannotBeAttributesNeverReachTheStore) {
    // The length 9 keeps the zero byte and what follows it; without it the string would end at
    // "host" and the key would be valid. The bytes ff and fe never occur in UTF-8.
    std::vector<SecretKey> keys{
        {"p1", std::string("host\0evil", 9), 21, "u", "ftp"},
        {"p1", "host", 21, "\xff\xfe", "ftp"},
    };
    for (const SecretKey& key : keys) {
        EXPECT_EQ(kind_of(store_->store(key, "Orvane", SecretText(std::string("pw")))),
                  Failure::Kind::invalid_request);
        // Looking up such a key is no error: no entry can exist under it, so the answer is the
        // ordinary not_found.
        EXPECT_EQ(kind_of(store_->lookup(key)), Failure::Kind::not_found);
    }
    // Here the key is fine and the label is not: c3 opens a two-byte character whose second byte
    // never comes.
    EXPECT_EQ(kind_of(store_->store(key_for("p1"), "bad \xc3", SecretText(std::string("pw")))),
              Failure::Kind::invalid_request);
    EXPECT_TRUE(store_->list()->empty());
}

TEST_F(SecretStoreTest, ListShowsOnlyOurEntriesAndASweepRemovesTheUnusedOnes) {
    std::vector<SecretKey> ours;
    for (int i = 0; i < 6; ++i) {
        ours.push_back(key_for("p" + std::to_string(i)));
        ASSERT_TRUE(store_->store(ours.back(), "Orvane", SecretText("pw" + std::to_string(i))));
    }
    Keyring keyring;
    // Has a host in common with our entries and the profile of one of them, so only the schema
    // sets it apart.
    keyring.store_other(ours[0].host, "not ours");

    auto listed = store_->list();
    ASSERT_TRUE(listed) << text_of(listed);
    EXPECT_THAT(*listed, UnorderedElementsAreArray(ours));

    // The profiles still in use: every other entry goes.
    std::vector<SecretKey> in_use{ours[1], ours[3], ours[4]};
    // Walks the list fetched earlier, so removing entries does not disturb the loop. With p1, p3
    // and p4 in use, p0, p2 and p5 go.
    for (const SecretKey& key : *listed) {
        if (std::ranges::find(in_use, key) == in_use.end()) {
            ASSERT_TRUE(store_->remove(key));
        }
    }
    EXPECT_THAT(*store_->list(), UnorderedElementsAreArray(in_use));
    EXPECT_EQ(lookup_text(*store_, ours[3]), "pw3");
    EXPECT_EQ(keyring.lookup_other(ours[0].host), "not ours");
}

TEST_F(SecretStoreTest, ALockedStoreSaysLockedAndChangesNothing) {
    const SecretKey a = key_for("a");
    const SecretKey b = key_for("b");
    const SecretKey c = key_for("c");
    ASSERT_TRUE(store_->store(a, "Orvane", SecretText(std::string("secret-a"))));
    ASSERT_TRUE(store_->store(b, "Orvane", SecretText(std::string("secret-b"))));
    // Shows that the store was usable just before, so the failures below come from the lock.
    ASSERT_TRUE(store_->available());
    Keyring().lock();

    // The braces run the calls from top to bottom before any result is checked, so the writes have
    // all been tried by the time list is called.
    expect_failures(
        {
            {"lookup", failure_of(store_->lookup(a))},
            {"store new",
             failure_of(store_->store(c, "Orvane", SecretText(std::string("secret-c"))))},
            {"store again",
             failure_of(store_->store(a, "Orvane", SecretText(std::string("secret-new"))))},
            {"remove", failure_of(store_->remove(b))},
            {"list", failure_of(store_->list())},
            {"available", failure_of(store_->available())},
        },
        Failure::Kind::locked);

    // Unlocked again (a new login, a new keyring daemon): what was there is
    // there, nothing more; the store finds the new daemon by itself.
    service_.restart();
    // The old password shows that storing again changed nothing, and b is still there in spite of
    // the remove.
    EXPECT_EQ(lookup_text(*store_, a), "secret-a");
    EXPECT_EQ(lookup_text(*store_, b), "secret-b");
    EXPECT_EQ(kind_of(store_->lookup(c)), Failure::Kind::not_found);
    EXPECT_THAT(*store_->list(), UnorderedElementsAreArray({a, b}));
}

TEST_F(SecretStoreTest, AReadOnlyKeyringRefusesWritesAndStillHandsOutItsEntries) {
    const SecretKey a = key_for("a");
    ASSERT_TRUE(store_->store(a, "Orvane", SecretText(std::string("secret-a"))));
    // The entry has to be saved before this, as no write is accepted afterwards. It also shows
    // that entries outlast a restart.
    service_.restart("read-only");
    SecretStore* store = store_.get();

    expect_failures(
        {
            {"store new",
             failure_of(store->store(key_for("b"), "Orvane", SecretText(std::string("secret-b"))))},
            {"store again",
             failure_of(store->store(a, "Orvane", SecretText(std::string("secret-new"))))},
            {"remove", failure_of(store->remove(a))},
        },
        Failure::Kind::refused);
    // Neither the overwrite nor the remove left a trace.
    EXPECT_EQ(lookup_text(*store, a), "secret-a");
    EXPECT_THAT(*store->list(), UnorderedElementsAreArray({a}));
}

TEST(SecretStoreBare, AKeyringWithoutADefaultCollectionRefusesToSave) {
    PrivateSecretService service("bare");
    auto store = open_system_secret_store();
    // The service runs and answers, so this is refused and not no_store: what is missing is a
    // place to save to.
    EXPECT_EQ(kind_of(store->available()), Failure::Kind::refused);
    EXPECT_EQ(kind_of(store->store(key_for("a"), "Orvane", SecretText(std::string("pw")))),
              Failure::Kind::refused);
    // Reading needs no default collection: a lookup simply finds nothing, and the list below is an
    // empty success.
    EXPECT_EQ(kind_of(store->lookup(key_for("a"))), Failure::Kind::not_found);
    auto keys = store->list();
    ASSERT_TRUE(keys) << text_of(keys);
    EXPECT_TRUE(keys->empty());
}

// Every call of `store` fails with `kind`, each within `ceiling`.
void expect_every_call_fails(SecretStore& store, Failure::Kind kind, Clock::duration ceiling) {
    const SecretKey key = key_for("a");
    // Kept as functions and not as results, so that each call runs and is timed by itself in the
    // loop below.
    const std::vector<std::pair<const char*, std::function<std::optional<Failure>()>>> calls{
        {"available", [&] { return failure_of(store.available()); }},
        {"store",
         [&] {
             return failure_of(store.store(key, "Orvane", SecretText(std::string("secret-a"))));
         }},
        {"lookup", [&] { return failure_of(store.lookup(key)); }},
        {"remove", [&] { return failure_of(store.remove(key)); }},
        {"list", [&] { return failure_of(store.list()); }},
    };
    for (const auto& [what, call] : calls) {
        auto start = Clock::now();
        std::optional<Failure> failure = call();
        // Taken before the checks, so their work does not count towards the ceiling.
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        expect_failures({{what, failure}}, kind);
        EXPECT_LT(took, ceiling) << what << " took " << took.count() << " ms";
    }
}

// All three variables go, because GLib can find a session bus by its address, in the runtime
// folder, or by launching one through the X display.
TEST(SecretStoreAbsent, NoSessionBusMeansNoStoreAtOnce) {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("DISPLAY");
    // A limit far above the ceiling: the answer must not wait for it.
    auto store = open_system_secret_store({.call = std::chrono::seconds(30)});
    expect_every_call_fails(*store, Failure::Kind::no_store, std::chrono::seconds(2));
}

TEST(SecretStoreAbsent, AnAddressWhereNoBusListensMeansNoStore) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvane-test-bus", 1);
    auto store = open_system_secret_store({.call = std::chrono::seconds(30)});
    // Connecting to a missing socket fails immediately, so 2 s is ample, and an answer within it
    // cannot have come from the 30 s limit.
    expect_every_call_fails(*store, Failure::Kind::no_store, std::chrono::seconds(2));
}

TEST(SecretStoreAbsent, ABusWithoutASecretServiceMeansNoStore) {
    PrivateSecretService service("bus");
    auto store = open_system_secret_store({.call = std::chrono::seconds(30)});
    // Connecting works here, so the failure has to come from nobody offering the service on the
    // bus.
    expect_every_call_fails(*store, Failure::Kind::no_store, std::chrono::seconds(2));
}

TEST(SecretStoreAbsent, TheSessionBusInTheRuntimeFolderIsFoundWithoutAnAddress) {
    PrivateSecretService service;
    // A login session's bus: $XDG_RUNTIME_DIR/bus, no address in the environment.
    const std::string runtime = service.state_folder() + "/runtime-dir";
    std::filesystem::create_directory(runtime);
    // Connecting through a symlink reaches the socket it points to, so the running bus appears
    // under the name a login session uses.
    std::filesystem::create_symlink(service.state_folder() + "/secret-service/bus",
                                    runtime + "/bus");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // Opened only after the environment is changed, so the runtime folder is what leads it to the
    // bus.
    auto store = open_system_secret_store();
    ASSERT_TRUE(store->store(key_for("a"), "Orvane", SecretText(std::string("pw"))));
    EXPECT_EQ(lookup_text(*store, key_for("a")), "pw");
}

TEST(SecretStoreHung, ABusThatNeverSpeaksEndsEachCallAtItsLimit) {
    // A socket whose listener never accepts: the kernel completes each
    // connection into the backlog, and the bus's greeting never comes.
    char folder[] = "/tmp/orvane-silent-bus-XXXXXX";
    // mkdtemp writes the final name over the X's, which is why the path is a writable array and
    // not a literal.
    ASSERT_NE(::mkdtemp(folder), nullptr);
    // A failed ASSERT returns early, and the destructor still removes the folder then. The
    // error_code form keeps remove_all from throwing out of a destructor on a file error.
    struct RemovedAtEnd {
        std::string path;
        ~RemovedAtEnd() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } removed_at_end{folder};
    const std::string path = std::string(folder) + "/bus";
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Zeroed, and at most one byte less than the field is copied into it, so the path always ends
    // in a zero byte; string::copy adds none.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Nothing is ever accepted, so the backlog must have room for each connection the store opens;
    // with a full one, connecting itself would block.
    ASSERT_EQ(::listen(listener.get(), 64), 0);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);

    // 300 ms per call against a ceiling of 3 s leaves room for a slow machine.
    auto store = open_system_secret_store({.call = std::chrono::milliseconds(300)});
    // Without the limit, GLib waits for the greeting for ever.
    expect_every_call_fails(*store, Failure::Kind::timeout, std::chrono::seconds(3));
}

TEST(SecretStoreHung, ASecretServiceThatStopsAnsweringEndsEachCallAtItsLimit) {
    PrivateSecretService service;
    // Saved through a store of its own while the service still answers, so there is something to
    // find again at the end.
    ASSERT_TRUE(open_system_secret_store()->store(key_for("a"), "Orvane",
                                                  SecretText(std::string("secret-a"))));
    // A hung daemon: the bus takes the calls and the service never answers.
    ASSERT_EQ(::kill(service.keyring_pid(), SIGSTOP), 0);
    auto store = open_system_secret_store({.call = std::chrono::milliseconds(500)});
    // Without the limit, each call waits for D-Bus's own 25 s.
    expect_every_call_fails(*store, Failure::Kind::timeout, std::chrono::seconds(4));

    // Once the service runs again the same store object works, so a timeout does not spoil it, and
    // the entry is still there after the timed-out remove.
    ASSERT_EQ(::kill(service.keyring_pid(), SIGCONT), 0);
    EXPECT_EQ(lookup_text(*store, key_for("a")), "secret-a");
}

TEST(SecretStoreHung, AStoreForOneCommandWaitsNoLongerThanItsTotal) {
    PrivateSecretService service;
    // The total is shorter than the limit of a single call, so whichever limit ends the lookup
    // below can be told from the time it takes.
    auto store = open_system_secret_store(
        {.call = std::chrono::seconds(3), .total = std::chrono::milliseconds(600)});
    ASSERT_TRUE(store->store(key_for("a"), "Orvane", SecretText(std::string("secret-a"))));
    ASSERT_EQ(::kill(service.keyring_pid(), SIGSTOP), 0);

    // The call is cut short where the total ends, long before its own limit;
    // every call after it fails at once, answering or not.
    auto start = Clock::now();
    EXPECT_EQ(kind_of(store->lookup(key_for("a"))), Failure::Kind::timeout);
    // 2.5 s lies below the 3 s limit of a call, so passing shows that the 600 ms total ended the
    // wait.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2500));
    ASSERT_EQ(::kill(service.keyring_pid(), SIGCONT), 0);
    // The service answers again by now and the calls still fail within 100 ms: a spent total is
    // not renewed.
    expect_every_call_fails(*store, Failure::Kind::timeout, std::chrono::milliseconds(100));
}

}  // namespace

}  // namespace orvane::secrets
