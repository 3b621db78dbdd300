/*
 * Keeps the certificates a user chose to trust in one JSON file and finds them again by host and
 * port. Lookup and change both read the whole file through load_pins; a change then filters the
 * list, adds the new pin and writes the result of pins_text in place of the old file. Fingerprints
 * go through normalize_sha256 both when stored and when looked up, so callers see a single
 * spelling. Nothing is held in memory between calls.
 */
#include "transfer/trust/cert_pins.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/config_dir.hpp"
#include "common/json_text.hpp"
#include "common/text_file.hpp"

namespace orvane::transfer {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kReadFailed = "Lettura certificati fidati fallita";
constexpr const char* kWriteFailed = "Salvataggio certificato fidato fallito";
// A pin is under 200 bytes: a file this large is no pin file.
constexpr std::uint64_t kMaxPinsFile = std::uint64_t{16} << 20;

// Host names compare without regard to case.
std::string host_key(const std::string& host) {
    std::string lower = host;
    // Taking each character as unsigned char keeps std::tolower defined for bytes above 127.
    std::ranges::transform(lower, lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// One trusted certificate: the server and the certificate's SHA-256 as stored.
struct Pin {
    std::string host;
    std::uint64_t port;
    std::string sha256;
};

// The pins as stored: {"version":1,"certificates":[{"host","port","sha256"}, ...]}.
// Entries without those three are passed over.
std::expected<std::vector<Pin>, Failure> load_pins(const fs::path& file) {
    std::error_code error;
    if (!fs::exists(file, error)) {
        // A missing file is an empty list, which lets the first pin be added.
        return std::vector<Pin>{};
    }
    auto text = read_text_file(file, kMaxPinsFile);
    if (!text) {
        return std::unexpected(
            std::move(text.error()).prefixed(fmt::format("{}: {}: ", kReadFailed, file.string())));
    }
    // With exceptions off, a syntax error yields a discarded value, which is not an object, so
    // broken text and JSON of the wrong shape end in the same failure.
    json document = json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object() || !document.contains("certificates") ||
        !document["certificates"].is_array()) {
        return std::unexpected(
            Failure{Failure::Kind::local_read,
                    fmt::format("{}: {}: contenuto non valido", kReadFailed, file.string())});
    }
    std::vector<Pin> pins;
    for (const json& entry : document["certificates"]) {
        // With a json default, value() returns the member whatever its type, so an absent or
        // mistyped one fails its check instead of throwing. A negative or fractional port is not
        // unsigned and drops the entry.
        if (entry.is_object() && entry.value("host", json()).is_string() &&
            entry.value("port", json()).is_number_unsigned() &&
            entry.value("sha256", json()).is_string()) {
            pins.push_back({entry["host"].get<std::string>(), entry["port"].get<std::uint64_t>(),
                            entry["sha256"].get<std::string>()});
        }
    }
    return pins;
}

bool same_server(const Pin& pin, const std::string& host, std::uint16_t port) {
    // The stored port is compared at its full 64 bits: a stored 65979 does not match 443, as it
    // would if cut to 16 bits.
    return host_key(pin.host) == host_key(host) && pin.port == port;
}

// The file's text: the pins in the form load_pins reads, one member a line.
std::string pins_text(const std::vector<Pin>& pins) {
    JsonWriter out(2);
    out.begin_object().key("certificates").begin_array();
    for (const Pin& pin : pins) {
        out.begin_object()
            .member("host", pin.host)
            .member("port", pin.port)
            .member("sha256", pin.sha256)
            .end_object();
    }
    out.end_array().member("version", 1).end_object();
    return std::move(out).text() + "\n";
}

}  // namespace

std::optional<fs::path> certificate_pins_file() {
    auto folder = app_dir();
    if (!folder) {
        return std::nullopt;
    }
    return *folder / "trusted_certificates.json";
}

// Colons are dropped wherever they stand, then the digits are counted. 64 digits come back as 32
// pairs with 31 colons, 95 characters; "ab:cd" has only four digits and gives nothing.
std::optional<std::string> normalize_sha256(const std::string& fingerprint) {
    std::string hex;
    for (char c : fingerprint) {
        if (c == ':') {
            continue;
        }
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0) {
            return std::nullopt;
        }
        hex.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    if (hex.size() != 64) {
        return std::nullopt;
    }
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        out += i == 0 ? "" : ":";
        out += hex.substr(i, 2);
    }
    return out;
}

std::expected<std::optional<std::string>, Failure> pinned_certificate(const std::string& host,
                                                                      std::uint16_t port) {
    auto file = certificate_pins_file();
    if (!file) {
        // Without a home folder there is no pin to find, which is not a failure here;
        // pin_certificate reports the same case as local_write.
        return std::nullopt;
    }
    auto pins = load_pins(*file);
    if (!pins) {
        return std::unexpected(pins.error());
    }
    for (const Pin& pin : *pins) {
        if (same_server(pin, host, port)) {
            // A matching pin with a malformed fingerprint is passed over and the search goes on,
            // so it counts as no pin unless a later entry fits.
            if (auto sha256 = normalize_sha256(pin.sha256)) {
                return sha256;
            }
        }
    }
    return std::nullopt;
}

std::expected<void, Failure> pin_certificate(const std::string& host, std::uint16_t port,
                                             const std::string& sha256) {
    // Checked before any file access, so a bad fingerprint leaves the stored pins as they were.
    auto normalized = normalize_sha256(sha256);
    if (!normalized) {
        return std::unexpected(
            Failure{Failure::Kind::invalid_request,
                    fmt::format("{}: impronta SHA-256 non valida: {}", kWriteFailed, sha256)});
    }
    auto file = certificate_pins_file();
    if (!file) {
        return std::unexpected(
            Failure{Failure::Kind::local_write,
                    fmt::format("{}: cartella home dell'utente non trovata", kWriteFailed)});
    }
    auto pins = load_pins(*file);
    if (!pins) {
        // Stopping here leaves a damaged file in place; going on would replace it with a list that
        // holds only the new pin.
        return std::unexpected(pins.error());
    }
    std::vector<Pin> kept;
    for (Pin& pin : *pins) {
        // Drops all entries of this server, duplicates and other spellings of the host included: a
        // pin for "Example.org" gives way to one for "example.org" on the same port.
        if (!same_server(pin, host, port)) {
            kept.push_back(std::move(pin));
        }
    }
    kept.push_back({host, port, *normalized});

    std::error_code error;
    // A folder that already exists sets no error here.
    fs::create_directories(file->parent_path(), error);
    if (error) {
        return std::unexpected(Failure{
            Failure::Kind::local_write,
            fmt::format("{}: {}: {}", kWriteFailed, file->parent_path().string(), error.message()),
            local_error_kind(error.value())});
    }
    auto written = replace_file(*file, pins_text(kept));
    if (!written) {
        return std::unexpected(
            std::move(written.error())
                .prefixed(fmt::format("{}: {}: ", kWriteFailed, file->string())));
    }
    return {};
}

}  // namespace orvane::transfer
