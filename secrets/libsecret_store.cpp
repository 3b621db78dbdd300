// The Secret Service (GNOME Keyring, KWallet, KeePassXC) through libsecret.
//
// libsecret's SecretService always talks over the process's shared session
// bus connection (GLib's g_bus_get), so the bus is whatever
// DBUS_SESSION_BUS_ADDRESS names when the process first connects.
//
// No call here ever lets the store show a prompt: a locked collection is
// reported as Kind::locked instead of unlocked. libsecret's own lookup and
// store would ask the service to unlock, and the service's prompt would wait
// for a person (or, with no display, be dismissed and look like "no entry").

#include <fmt/format.h>
#include <sys/stat.h>

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/utf8.hpp"
#include "secrets/backends.hpp"
#include "secrets/call_budget.hpp"
#include "secrets/cancel_timer.hpp"
#include "secrets/glib_handle.hpp"
#include "secrets/libsecret_schema.hpp"

namespace orvane::secrets {

namespace {

HashTableHandle new_attribute_table() {
    return HashTableHandle(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
}

void put(GHashTable* table, const char* name, const std::string& value) {
    g_hash_table_insert(table, g_strdup(name), g_strdup(value.c_str()));
}

HashTableHandle attributes_of(const SecretKey& key) {
    HashTableHandle table = new_attribute_table();
    put(table.get(), profile_attribute, key.profile_id);
    put(table.get(), host_attribute, key.host);
    put(table.get(), port_attribute, std::to_string(key.port));
    put(table.get(), user_attribute, key.username);
    put(table.get(), protocol_attribute, key.protocol);
    return table;
}

// The key of an entry of our schema; nothing when one of its attributes is
// missing or not what we write (an entry another program made by hand).
std::optional<SecretKey> key_of(GHashTable* attributes) {
    auto text = [attributes](const char* name) -> std::optional<std::string> {
        auto* value = static_cast<const char*>(g_hash_table_lookup(attributes, name));
        if (value == nullptr) {
            return std::nullopt;
        }
        return std::string(value);
    };
    auto profile = text(profile_attribute);
    auto host = text(host_attribute);
    auto port_text = text(port_attribute);
    auto user = text(user_attribute);
    auto protocol = text(protocol_attribute);
    if (!profile || !host || !port_text || !user || !protocol) {
        return std::nullopt;
    }
    unsigned port = 0;
    const char* end = port_text->data() + port_text->size();
    auto [stop, error] = std::from_chars(port_text->data(), end, port);
    if (port_text->empty() || error != std::errc{} || stop != end || port > 65535) {
        return std::nullopt;
    }
    SecretKey key{std::move(*profile), std::move(*host), static_cast<std::uint16_t>(port),
                  std::move(*user), std::move(*protocol)};
    if (key_fault(key)) {
        return std::nullopt;
    }
    return key;
}

// Whether a session bus can be found without starting one. With no
// DBUS_SESSION_BUS_ADDRESS, GLib looks for $XDG_RUNTIME_DIR/bus and then
// "autolaunches" a bus through dbus-launch, which needs an X display and
// would leave a bus behind that no keyring is on: a headless machine has no
// store, and is told so at once.
bool session_bus_configured() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') {
        return true;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') {
        return false;
    }
    struct stat status {};
    std::string socket = std::string(runtime) + "/bus";
    return ::stat(socket.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

// One call: its cancellable, cancelled when the call's limit has passed.
class Step {
  public:
    explicit Step(const CallBudget& budget) : cancellable_(g_cancellable_new()) {
        auto limit = budget.next_call();
        if (!limit) {
            late_ = std::move(limit.error());
            return;
        }
        limit_ = *limit;
        timer_.emplace(cancellable_.get(), limit_);
    }

    // The failure of a call made once the store's total time has passed.
    const std::optional<Failure>& late() const noexcept { return late_; }
    GCancellable* cancellable() const noexcept { return cancellable_.get(); }
    bool timed_out() const noexcept { return timer_ && timer_->fired(); }
    std::chrono::milliseconds limit() const noexcept { return limit_; }

  private:
    std::optional<Failure> late_;
    std::chrono::milliseconds limit_{0};
    ObjectHandle<GCancellable> cancellable_;
    std::optional<CancelTimer> timer_;  // after the cancellable: stops before it goes
};

std::string message_of(const GError* error) {
    return error != nullptr && error->message != nullptr ? error->message : "no reason given";
}

// Whether `error` says that no Secret Service answers on the bus at all.
bool service_absent(const GError* error) {
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_SERVER) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_DISCONNECTED) ||
           g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED) ||
           g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED) ||
           g_error_matches(error, G_IO_ERROR, G_IO_ERROR_BROKEN_PIPE);
}

bool silent(const GError* error) {
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
           g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
           // Cancelled by no timer of this call: another call's limit ended
           // the bus connection both were waiting for.
           g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

Failure timed_out(const Step& step) {
    return {Failure::Kind::timeout,
            fmt::format("Secret store did not answer within {} ms", step.limit().count())};
}

class LibsecretStore final : public SecretStore {
  public:
    explicit LibsecretStore(StoreLimits limits) : budget_(limits) {}

    std::expected<void, Failure> available() override {
        Step step(budget_);
        if (step.late()) {
            return std::unexpected(*step.late());
        }
        auto collection = default_collection(step);
        if (!collection) {
            return std::unexpected(std::move(collection.error()));
        }
        return {};
    }

    std::expected<void, Failure> store(const SecretKey& key, std::string_view label,
                                       const SecretText& secret) override {
        if (auto fault = key_fault(key)) {
            return std::unexpected(Failure{Failure::Kind::invalid_request,
                                           "Secret store: the key cannot be saved: " + *fault});
        }
        if (auto fault = label_fault(label)) {
            return std::unexpected(
                Failure{Failure::Kind::invalid_request, "Secret store: the label " + *fault});
        }
        if (secret.size() > max_secret_bytes) {
            return std::unexpected(
                Failure{Failure::Kind::invalid_request,
                        fmt::format("Secret store: a password of {} bytes is more than the {} "
                                    "bytes kept",
                                    secret.size(), max_secret_bytes)});
        }
        Step step(budget_);
        if (step.late()) {
            return std::unexpected(*step.late());
        }
        auto collection = default_collection(step);
        if (!collection) {
            return std::unexpected(std::move(collection.error()));
        }
        HashTableHandle attributes = attributes_of(key);
        ValueHandle value(secret_value_new(secret.view().data(), static_cast<gssize>(secret.size()),
                                           "text/plain"));
        const std::string label_text(label);
        ErrorHandle error;
        if (!secret_service_store_sync(
                service_.get(), &profile_schema(), attributes.get(),
                g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection->get())), label_text.c_str(),
                value.get(), step.cancellable(), out(error))) {
            return std::unexpected(failure(error.get(), step, "refused the password"));
        }
        return {};
    }

    std::expected<SecretText, Failure> lookup(const SecretKey& key) override {
        Step step(budget_);
        if (step.late()) {
            return std::unexpected(*step.late());
        }
        auto entries = entries_of(step, key, SECRET_SEARCH_LOAD_SECRETS);
        if (!entries) {
            return std::unexpected(std::move(entries.error()));
        }
        for (SecretItem* item : entries->unlocked) {
            ValueHandle value(secret_item_get_secret(item));
            if (!value) {
                continue;
            }
            gsize length = 0;
            const gchar* bytes = secret_value_get(value.get(), &length);
            if (length > max_secret_bytes) {
                return std::unexpected(Failure{
                    Failure::Kind::invalid_reply,
                    fmt::format("Secret store: the saved password has {} bytes, more than the {} "
                                "bytes taken",
                                length, max_secret_bytes)});
            }
            return SecretText(std::string_view(bytes, length));
        }
        if (entries->any_locked) {
            return std::unexpected(Failure{Failure::Kind::locked,
                                           "Secret store locked: the saved password is in a "
                                           "locked collection"});
        }
        return std::unexpected(Failure{Failure::Kind::not_found,
                                       "Secret store: no password saved for this connection"});
    }

    std::expected<void, Failure> remove(const SecretKey& key) override {
        Step step(budget_);
        if (step.late()) {
            return std::unexpected(*step.late());
        }
        auto entries = entries_of(step, key, SECRET_SEARCH_NONE);
        if (!entries) {
            if (entries.error().kind == Failure::Kind::not_found) {
                return {};
            }
            return std::unexpected(std::move(entries.error()));
        }
        for (SecretItem* item : entries->unlocked) {
            ErrorHandle error;
            if (!secret_item_delete_sync(item, step.cancellable(), out(error))) {
                return std::unexpected(failure(error.get(), step, "refused to remove the entry"));
            }
        }
        if (entries->any_locked) {
            return std::unexpected(Failure{Failure::Kind::locked,
                                           "Secret store locked: the entry is in a locked "
                                           "collection and stays"});
        }
        return {};
    }

    std::expected<std::vector<SecretKey>, Failure> list() override {
        Step step(budget_);
        if (step.late()) {
            return std::unexpected(*step.late());
        }
        HashTableHandle any = new_attribute_table();
        auto items = search(step, any.get(), SECRET_SEARCH_NONE);
        if (!items) {
            return std::unexpected(std::move(items.error()));
        }
        std::vector<SecretKey> keys;
        for (GList* node = items->get(); node != nullptr; node = node->next) {
            auto* item = static_cast<SecretItem*>(node->data);
            if (secret_item_get_locked(item)) {
                // A locked entry's attributes may be hidden: a list without it
                // would not be the whole list.
                return std::unexpected(Failure{
                    Failure::Kind::locked,
                    "Secret store locked: the entries of a locked collection cannot be listed"});
            }
            if (keys.size() == max_entries) {
                return std::unexpected(Failure{
                    Failure::Kind::invalid_reply,
                    fmt::format("Secret store: more than {} entries of ours", max_entries)});
            }
            HashTableHandle attributes(secret_item_get_attributes(item));
            if (auto key = key_of(attributes.get())) {
                keys.push_back(std::move(*key));
            }
        }
        return keys;
    }

  private:
    static std::optional<std::string> label_fault(std::string_view label) {
        if (label.find('\0') != std::string_view::npos) {
            return "holds a NUL character";
        }
        if (auto fault = utf8_fault(label)) {
            return "is not UTF-8: " + *fault;
        }
        return std::nullopt;
    }

    // The service, connected within `step`: the one from an earlier call
    // while its connection lasts, else a new one.
    std::expected<SecretService*, Failure> connect(const Step& step) {
        if (service_ != nullptr && still_served(step)) {
            return service_.get();
        }
        service_.reset();
        if (!session_bus_configured()) {
            return std::unexpected(Failure{Failure::Kind::no_store,
                                           "No secret store: there is no D-Bus session (no "
                                           "DBUS_SESSION_BUS_ADDRESS, no $XDG_RUNTIME_DIR/bus)"});
        }
        ErrorHandle error;
        ObjectHandle<GDBusConnection> bus(
            g_bus_get_sync(G_BUS_TYPE_SESSION, step.cancellable(), out(error)));
        if (!bus) {
            return std::unexpected(connect_failure(error.get(), step));
        }
        // GLib ends a process whose shared session connection closes; the
        // store going away is no reason for the program to.
        g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
        ObjectHandle<SecretService> service(
            secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                                     step.cancellable(), out(error)));
        if (!service) {
            return std::unexpected(connect_failure(error.get(), step));
        }
        service_ = std::move(service);
        return service_.get();
    }

    // Whether the service of an earlier call still answers for the Secret
    // Service's name. The proxy learns of a new owner only through a signal
    // that arrives in the main loop of the call that made it, long gone: a
    // keyring restarted since would leave it calling the old daemon.
    bool still_served(const Step& step) {
        GDBusProxy* proxy = G_DBUS_PROXY(service_.get());
        GDBusConnection* bus = g_dbus_proxy_get_connection(proxy);
        StringHandle owner(g_dbus_proxy_get_name_owner(proxy));
        if (g_dbus_connection_is_closed(bus) || owner == nullptr) {
            return false;
        }
        ErrorHandle error;
        VariantHandle reply(g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetNameOwner", g_variant_new("(s)", g_dbus_proxy_get_name(proxy)),
            G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, step.cancellable(), out(error)));
        if (!reply) {
            return false;
        }
        const gchar* current = nullptr;
        g_variant_get(reply.get(), "(&s)", &current);
        return g_strcmp0(current, owner.get()) == 0;
    }

    static Failure connect_failure(const GError* error, const Step& step) {
        if (step.timed_out() || silent(error)) {
            return timed_out(step);
        }
        return {Failure::Kind::no_store, "No secret store: " + message_of(error)};
    }

    // What `error` of a call on a connected service means. `refusal` says
    // what the store did when it answered no. The connection goes with every
    // failure: the next call connects anew, so a service that was restarted
    // in between (its sessions gone with it) is found again.
    Failure failure(const GError* error, const Step& step, std::string_view refusal) {
        service_.reset();
        if (step.timed_out() || silent(error)) {
            return timed_out(step);
        }
        if (service_absent(error)) {
            return {Failure::Kind::no_store, "No secret store: " + message_of(error)};
        }
        if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) {
            return {Failure::Kind::locked, "Secret store locked: " + message_of(error)};
        }
        if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_PROTOCOL)) {
            return {Failure::Kind::invalid_reply, "Secret store error: " + message_of(error)};
        }
        // Every other answer is the service's own no: a disk it cannot write,
        // an object it does not have, a request it does not allow.
        return {Failure::Kind::refused,
                fmt::format("Secret store {}: {}", refusal, message_of(error))};
    }

    // The collection new entries go to, unlocked.
    std::expected<ObjectHandle<SecretCollection>, Failure> default_collection(const Step& step) {
        auto service = connect(step);
        if (!service) {
            return std::unexpected(std::move(service.error()));
        }
        ErrorHandle error;
        ObjectHandle<SecretCollection> collection(secret_collection_for_alias_sync(
            *service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, step.cancellable(),
            out(error)));
        if (error) {
            return std::unexpected(failure(error.get(), step, "has no default collection"));
        }
        if (!collection) {
            return std::unexpected(Failure{Failure::Kind::refused,
                                           "Secret store refused: it has no default collection "
                                           "to save passwords in"});
        }
        if (secret_collection_get_locked(collection.get())) {
            return std::unexpected(Failure{
                Failure::Kind::locked, "Secret store locked: its default collection is locked"});
        }
        return collection;
    }

    // Our entries whose attributes include `attributes`, in any collection,
    // locked ones too (never unlocked).
    std::expected<ObjectListHandle, Failure> search(const Step& step, GHashTable* attributes,
                                                    SecretSearchFlags flags) {
        auto service = connect(step);
        if (!service) {
            return std::unexpected(std::move(service.error()));
        }
        ErrorHandle error;
        ObjectListHandle items(
            secret_service_search_sync(*service, &profile_schema(), attributes,
                                       static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_ALL),
                                       step.cancellable(), out(error)));
        if (error) {
            return std::unexpected(failure(error.get(), step, "refused the search"));
        }
        return items;
    }

    // The entries saved under exactly `key`, split into those that can be
    // read or removed and whether any were locked.
    struct Entries {
        ObjectListHandle items;  // owns every item below
        std::vector<SecretItem*> unlocked;
        bool any_locked = false;
    };

    std::expected<Entries, Failure> entries_of(const Step& step, const SecretKey& key,
                                               SecretSearchFlags flags) {
        if (auto fault = key_fault(key)) {
            // A key that cannot have been saved has no entry.
            return std::unexpected(Failure{Failure::Kind::not_found,
                                           "Secret store: no entry can have this key: " + *fault});
        }
        auto items = search(step, attributes_of(key).get(), flags);
        if (!items) {
            return std::unexpected(std::move(items.error()));
        }
        Entries entries{std::move(*items), {}, false};
        for (GList* node = entries.items.get(); node != nullptr; node = node->next) {
            auto* item = static_cast<SecretItem*>(node->data);
            if (secret_item_get_locked(item)) {
                entries.any_locked = true;
            } else {
                entries.unlocked.push_back(item);
            }
        }
        return entries;
    }

    CallBudget budget_;
    ObjectHandle<SecretService> service_;
};

}  // namespace

std::unique_ptr<SecretStore> make_libsecret_store(StoreLimits limits) {
    return std::make_unique<LibsecretStore>(limits);
}

}  // namespace orvane::secrets
