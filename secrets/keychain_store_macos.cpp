// The macOS Keychain through the Security framework: one generic password per
// entry, its service our schema's name, its account the key's text form
// (key_text), its label the caller's. This file has never been compiled: the
// project's machines are Linux. Read it with that in mind.
//
// No call lets the Keychain show a dialog: a locked keychain is reported as
// Kind::locked. The Security calls talk to the local securityd and, with no
// dialog, do not wait for a person, so they carry no time limit of their own.

#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "secrets/backends.hpp"
#include "secrets/call_budget.hpp"

namespace orvane::secrets {

namespace {

// Every query carries this name, so searches, updates and removals reach only entries under this
// service. Changing it would leave the entries saved before unfound.
constexpr char service_name[] = "com.dravik.orvane.Profile";

// One deleter serves all Core Foundation types, since CFTypeRef is an untyped pointer. CFRelease
// must not be given null.
struct CfRelease {
    void operator()(CFTypeRef object) const noexcept {
        if (object != nullptr) {
            CFRelease(object);
        }
    }
};

// The Ref names are pointers already, so the pointer is stripped for unique_ptr to add it back:
// CfHandle<CFStringRef>::get() gives a CFStringRef. A handle takes over one reference, so wrap
// only what a Create or Copy function returned; the result of a Get function is borrowed and would
// be released once too often.
template <typename Ref>
using CfHandle = std::unique_ptr<std::remove_pointer_t<Ref>, CfRelease>;

// Null when `text` is not valid UTF-8; store() relies on this to turn down a label. The length is
// passed along, so `text` needs no terminator.
CfHandle<CFStringRef> cf_string(std::string_view text) {
    return CfHandle<CFStringRef>(
        CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                                static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false));
}

std::optional<std::string> utf8_of(CFStringRef text) {
    if (text == nullptr) {
        return std::nullopt;
    }
    CFIndex length = CFStringGetLength(text);
    // The length counts UTF-16 units, not bytes: a euro sign is one unit but three bytes in UTF-8.
    // The extra byte is for the terminator CFStringGetCString writes.
    CFIndex capacity = CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8) + 1;
    std::string out(static_cast<std::size_t>(capacity), '\0');
    if (!CFStringGetCString(text, out.data(), capacity, kCFStringEncodingUTF8)) {
        return std::nullopt;
    }
    // The buffer was sized for the worst case, so cut it at the terminator; otherwise the padding
    // zeros would stay part of the text and a key read from it would not match.
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

// The number is given even when the system has no message for it, as in "error (-25300)".
std::string status_text(OSStatus status) {
    CfHandle<CFStringRef> message(SecCopyErrorMessageString(status, nullptr));
    auto text = utf8_of(message.get());
    return (text ? *text : std::string("error")) + " (" + std::to_string(status) + ")";
}

// Callers act on the kind, not the text: a save goes on storing after invalid_request alone, which
// no status maps to, so a status reported by store() ends its use of the store for that save.
// `what` appears only in the text of the refused kind.
Failure failure_of(OSStatus status, const std::string& what) {
    switch (status) {
        case errSecItemNotFound:
            return {Failure::Kind::not_found,
                    "Secret store: no password saved for this connection"};
        case errSecInteractionNotAllowed:
        case errSecAuthFailed:
            return {Failure::Kind::locked, "Secret store locked: " + status_text(status)};
        case errSecNoSuchKeychain:
        case errSecNoDefaultKeychain:
        case errSecNotAvailable:
            return {Failure::Kind::no_store, "No secret store: " + status_text(status)};
        case errSecUserCanceled:
        case errSecWrPerm:
        case errSecReadOnly:
        case errSecDuplicateItem:
            return {Failure::Kind::refused, "Secret store " + what + ": " + status_text(status)};
        default:
            return {Failure::Kind::internal, "Secret store error: " + status_text(status)};
    }
}

// Our entries, or the one with `account`; never with a dialog.
CfHandle<CFMutableDictionaryRef> query(const std::string* account) {
    // The type callbacks make the dictionary retain what is put in it, so the service and account
    // handles may release their own references when they go out of scope. The zero sets no limit
    // on its size.
    CfHandle<CFMutableDictionaryRef> dictionary(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CfHandle<CFStringRef> service = cf_string(service_name);
    CFDictionarySetValue(dictionary.get(), kSecClass, kSecClassGenericPassword);
    CFDictionarySetValue(dictionary.get(), kSecAttrService, service.get());
    if (account != nullptr) {
        CfHandle<CFStringRef> account_text = cf_string(*account);
        CFDictionarySetValue(dictionary.get(), kSecAttrAccount, account_text.get());
    }
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
    // Deprecated from macOS 11 in favour of an LAContext; still honoured, and
    // the one form 10.15 knows.
    CFDictionarySetValue(dictionary.get(), kSecUseAuthenticationUI, kSecUseAuthenticationUIFail);
#pragma clang diagnostic pop
    return dictionary;
}

// What the Keychain finds for `search`: at most `limit` entries, each as
// `returned` (their data or their attributes), in an object of `type`.
// errSecItemNotFound is Kind::not_found.
std::expected<CfHandle<CFTypeRef>, Failure> copy_matching(CFMutableDictionaryRef search,
                                                          CFStringRef limit, CFStringRef returned,
                                                          CFTypeID type) {
    // These two settings stay in the caller's dictionary, so each search starts from a fresh
    // query().
    CFDictionarySetValue(search, kSecMatchLimit, limit);
    CFDictionarySetValue(search, returned, kCFBooleanTrue);
    CFTypeRef found = nullptr;
    OSStatus status = SecItemCopyMatching(search, &found);
    // Owned before the status is looked at, so that every return below releases it.
    CfHandle<CFTypeRef> owned(found);
    if (status != errSecSuccess) {
        return std::unexpected(failure_of(status, "refused the search"));
    }
    // Callers cast the result without a further test, so its type is settled here: a dictionary or
    // data for a single entry, an array for kSecMatchLimitAll.
    if (found == nullptr || CFGetTypeID(found) != type) {
        return std::unexpected(
            Failure{Failure::Kind::invalid_reply, "Secret store: the search gave no answer"});
    }
    return owned;
}

// Holds no copy of the entries: each method asks the Keychain afresh, and the budget is the only
// state. Each one tests the budget first; those given a key then test the key before making an
// account name of it.
class KeychainStore final : public SecretStore {
  public:
    explicit KeychainStore(StoreLimits limits) : budget_(limits) {}

    std::expected<void, Failure> available() override {
        if (auto late = out_of_time()) {
            return std::unexpected(std::move(*late));
        }
        // Asks for attributes, not data, so the check reads no password.
        auto found = copy_matching(query(nullptr).get(), kSecMatchLimitOne, kSecReturnAttributes,
                                   CFDictionaryGetTypeID());
        // Finding nothing also counts as available: the Keychain answered, it just has no entry of
        // ours yet, as before the first save.
        if (found || found.error().kind == Failure::Kind::not_found) {
            return {};
        }
        return std::unexpected(std::move(found.error()));
    }

    std::expected<void, Failure> store(const SecretKey& key, std::string_view label,
                                       const SecretText& secret) override {
        if (auto late = out_of_time()) {
            return std::unexpected(std::move(*late));
        }
        // Faults of the key, password or label are found before the Keychain is asked and are
        // invalid_request, so a save leaves that one password in the file and goes on with the
        // next profile.
        if (auto fault = key_fault(key)) {
            return std::unexpected(Failure{Failure::Kind::invalid_request,
                                           "Secret store: the key cannot be saved: " + *fault});
        }
        // Same bound as in lookup(), so a password accepted here is not too long to be read back.
        // One of exactly max_secret_bytes passes.
        if (secret.size() > max_secret_bytes) {
            return std::unexpected(Failure{Failure::Kind::invalid_request,
                                           "Secret store: the password is longer than " +
                                               std::to_string(max_secret_bytes) + " bytes"});
        }
        const std::string account = key_text(key);
        CfHandle<CFDataRef> data(CFDataCreate(kCFAllocatorDefault,
                                              reinterpret_cast<const UInt8*>(secret.view().data()),
                                              static_cast<CFIndex>(secret.size())));
        CfHandle<CFStringRef> label_text = cf_string(label);
        if (!data || !label_text) {
            return std::unexpected(
                Failure{Failure::Kind::invalid_request, "Secret store: the label is not UTF-8"});
        }
        // Holds only what an update may change; service and account come from the query and stay
        // as they are.
        CfHandle<CFMutableDictionaryRef> changes(
            CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                      &kCFTypeDictionaryValueCallBacks));
        CFDictionarySetValue(changes.get(), kSecValueData, data.get());
        CFDictionarySetValue(changes.get(), kSecAttrLabel, label_text.get());
        auto existing = query(&account);
        // Update first, add only when there is nothing to update: adding over an existing entry
        // would fail as a duplicate. If another process adds the same entry between the two calls,
        // SecItemAdd reports errSecDuplicateItem, which becomes Kind::refused.
        OSStatus status = SecItemUpdate(existing.get(), changes.get());
        if (status == errSecItemNotFound) {
            // For an add, the query's class, service and account become the new entry's own
            // attributes, so password and label join them in one dictionary.
            auto added = query(&account);
            CFDictionarySetValue(added.get(), kSecValueData, data.get());
            CFDictionarySetValue(added.get(), kSecAttrLabel, label_text.get());
            status = SecItemAdd(added.get(), nullptr);
        }
        if (status != errSecSuccess) {
            return std::unexpected(failure_of(status, "refused the password"));
        }
        return {};
    }

    std::expected<SecretText, Failure> lookup(const SecretKey& key) override {
        if (auto late = out_of_time()) {
            return std::unexpected(std::move(*late));
        }
        // store() takes no such key, so it has saved no entry under it. The answer is that of an
        // absent entry, which callers treat as no password rather than as a broken store.
        if (key_fault(key)) {
            return std::unexpected(failure_of(errSecItemNotFound, ""));
        }
        const std::string account = key_text(key);
        auto found = copy_matching(query(&account).get(), kSecMatchLimitOne, kSecReturnData,
                                   CFDataGetTypeID());
        if (!found) {
            return std::unexpected(std::move(found.error()));
        }
        // Borrowed from `found`, which must outlive it; a handle of its own would release the data
        // twice.
        auto* data = static_cast<CFDataRef>(found->get());
        auto length = static_cast<std::size_t>(CFDataGetLength(data));
        if (length > max_secret_bytes) {
            return std::unexpected(Failure{Failure::Kind::invalid_reply,
                                           "Secret store: the saved password is longer than " +
                                               std::to_string(max_secret_bytes) + " bytes"});
        }
        return SecretText(
            std::string_view(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), length));
    }

    std::expected<void, Failure> remove(const SecretKey& key) override {
        if (auto late = out_of_time()) {
            return std::unexpected(std::move(*late));
        }
        // store() saves nothing under such a key, so there is nothing to remove and that is a
        // success.
        if (key_fault(key)) {
            return {};
        }
        const std::string account = key_text(key);
        OSStatus status = SecItemDelete(query(&account).get());
        // An entry already gone is the result asked for. Reporting it would make
        // remove_unused_entries stop and leave the rest in place.
        if (status != errSecSuccess && status != errSecItemNotFound) {
            return std::unexpected(failure_of(status, "refused to remove the entry"));
        }
        return {};
    }

    std::expected<std::vector<SecretKey>, Failure> list() override {
        if (auto late = out_of_time()) {
            return std::unexpected(std::move(*late));
        }
        // Attributes only: the account names are enough to rebuild the keys, and no password is
        // read.
        auto found = copy_matching(query(nullptr).get(), kSecMatchLimitAll, kSecReturnAttributes,
                                   CFArrayGetTypeID());
        std::vector<SecretKey> keys;
        if (!found) {
            // No entries is an empty list, not a failure; a save would otherwise take the store
            // for unusable.
            if (found.error().kind == Failure::Kind::not_found) {
                return keys;
            }
            return std::unexpected(std::move(found.error()));
        }
        auto* entries = static_cast<CFArrayRef>(found->get());
        CFIndex count = CFArrayGetCount(entries);
        // Too many entries fail the whole call instead of being cut short: with a partial list, a
        // save would take entries that exist for missing.
        if (static_cast<std::size_t>(count) > max_entries) {
            return std::unexpected(Failure{
                Failure::Kind::invalid_reply,
                "Secret store: more than " + std::to_string(max_entries) + " entries of ours"});
        }
        for (CFIndex i = 0; i < count; ++i) {
            // Borrowed from the array, as the account below is from its entry, so neither gets a
            // handle.
            auto entry = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(entries, i));
            if (entry == nullptr || CFGetTypeID(entry) != CFDictionaryGetTypeID()) {
                continue;
            }
            auto account = static_cast<CFStringRef>(CFDictionaryGetValue(entry, kSecAttrAccount));
            if (account == nullptr || CFGetTypeID(account) != CFStringGetTypeID()) {
                continue;
            }
            // An account that does not read as a key is left out. A save picks the entries to
            // remove from this list, so it does not remove one left out here.
            if (auto text = utf8_of(account)) {
                if (auto key = key_from_text(*text)) {
                    keys.push_back(std::move(*key));
                }
            }
        }
        return keys;
    }

  private:
    // The Security calls take no time limit (see above); the store's total
    // still ends a command's calls.
    std::optional<Failure> out_of_time() const {
        // Only the failure matters here; the limit itself is dropped, since there is no way to
        // pass it on. A call begun just before the total runs out may therefore end after it, and
        // the next one is refused.
        auto limit = budget_.next_call();
        return limit ? std::nullopt : std::optional(std::move(limit.error()));
    }

    // Its clock starts when the store is constructed, so time spent between calls counts against
    // the total too.
    CallBudget budget_;
};

}  // namespace

std::unique_ptr<SecretStore> make_keychain_store(StoreLimits limits) {
    return std::make_unique<KeychainStore>(limits);
}

}  // namespace orvane::secrets
