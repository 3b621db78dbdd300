/*
 * Stands in for a secret store where there is none: each operation ignores its arguments and
 * returns the one no_store failure that absent() builds. A caller of list() therefore gets an
 * error, not an empty list.
 */
#include "secrets/secret_store.hpp"

namespace orvane::secrets {

namespace {

class NullSecretStore final : public SecretStore {
  public:
    std::expected<void, Failure> available() override { return std::unexpected(absent()); }
    std::expected<void, Failure> store(const SecretKey&, std::string_view,
                                       const SecretText&) override {
        return std::unexpected(absent());
    }
    std::expected<SecretText, Failure> lookup(const SecretKey&) override {
        return std::unexpected(absent());
    }
    // Fails too, though nothing could be left behind; the libsecret store, by contrast, reports
    // success when the entry does not exist.
    std::expected<void, Failure> remove(const SecretKey&) override {
        return std::unexpected(absent());
    }
    std::expected<std::vector<SecretKey>, Failure> list() override {
        return std::unexpected(absent());
    }

  private:
    static Failure absent() {
        return {Failure::Kind::no_store, "No secret store: none on this system"};
    }
};

}  // namespace

std::unique_ptr<SecretStore> make_null_secret_store() {
    return std::make_unique<NullSecretStore>();
}

}  // namespace orvane::secrets
