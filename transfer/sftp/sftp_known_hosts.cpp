/*
 * Checks a server's host key against the user's known_hosts file, adds or replaces records in it,
 * and works out which host-key algorithms to prefer. recorded_host_key_methods belongs before the
 * handshake, verify_host_key after it, when the session holds the server's key. For an unknown or
 * changed key, verify_host_key hands back details whose Base64 key has the form trust_host_key
 * takes to record it. Each of these calls reads the file afresh, so nothing is cached between
 * them. libssh2 does the parsing and name matching, while edits work on the raw text so that lines
 * recording other names keep their exact bytes.
 */
#include "transfer/sftp/sftp_known_hosts.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include "common/config_dir.hpp"
#include "common/fd_io.hpp"
#include "common/text_file.hpp"
#include "common/unique_fd.hpp"

namespace orvane::transfer::sftp {

namespace {

constexpr const char* kCheckFailed = "Verifica chiave host fallita";

// The session's host-key types and the known_hosts key bits are separate numberings in libssh2, so
// one can't be passed for the other. 0 means the type has no known_hosts form here, and
// verify_host_key refuses such a key.
int known_host_key_bit(int host_key_type) {
    switch (host_key_type) {
        case LIBSSH2_HOSTKEY_TYPE_RSA:
            return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
        case LIBSSH2_HOSTKEY_TYPE_DSS:
            return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_256:
            return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_384:
            return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
        case LIBSSH2_HOSTKEY_TYPE_ECDSA_521:
            return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
        case LIBSSH2_HOSTKEY_TYPE_ED25519:
            return LIBSSH2_KNOWNHOST_KEY_ED25519;
        default:
            return 0;
    }
}

// The whole file; empty when it does not exist (no records yet). Failures
// are local_read: "Lettura known_hosts fallita: {file}: {system's description}".
std::expected<std::string, Failure> read_known_hosts(const std::filesystem::path& file) {
    auto failed = [&file](int error_number) {
        return std::unexpected(
            local_file_failure(Failure::Kind::local_read, error_number)
                .prefixed(fmt::format("Lettura known_hosts fallita: {}: ", file.string())));
    };
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // ENOENT also covers a missing .ssh folder. Any other error is a failure, so a file that
        // exists but can't be read is not mistaken for one without records.
        if (errno == ENOENT) {
            return std::string();
        }
        return failed(errno);
    }
    auto contents = read_all(fd.get());
    if (!contents) {
        return failed(contents.error());
    }
    return std::move(*contents);
}

// Lines libssh2 cannot parse (certificate authorities, key types it does not
// know) are left out of the check, as OpenSSH skips them too; they stay in the
// file untouched. "@revoked" lines are not records: their keys are returned
// (the Base64 key field), and refused for every host.
std::vector<std::string> load_records(LIBSSH2_KNOWNHOSTS* hosts, std::string_view contents) {
    std::vector<std::string> revoked;
    while (!contents.empty()) {
        std::size_t end = contents.find('\n');
        std::string_view line = contents.substr(0, end);
        // The last line may lack a line end; then the rest of the text is consumed, which ends the
        // loop.
        contents.remove_prefix(end == std::string_view::npos ? contents.size() : end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.starts_with("@revoked ")) {
            // "@revoked hosts key-type key [comment]"
            std::vector<std::string_view> fields;
            // Stops at four fields, so a trailing comment is left out. "@revoked * ssh-ed25519
            // AAAA note" gives "@revoked", "*", "ssh-ed25519" and "AAAA", and the key is
            // fields[3].
            for (std::size_t at = 0; at < line.size() && fields.size() < 4;) {
                std::size_t from = line.find_first_not_of(" \t", at);
                if (from == std::string_view::npos) {
                    break;
                }
                // When no blank follows, find_first_of returns npos, and the minimum turns that
                // into the end of the line.
                std::size_t to = std::min(line.find_first_of(" \t", from), line.size());
                fields.push_back(line.substr(from, to - from));
                at = to;
            }
            if (fields.size() == 4) {
                revoked.emplace_back(fields[3]);
            }
        } else if (!line.empty()) {
            // libssh2 reads the key up to a terminating zero, not up to `len`.
            const std::string record(line);
            libssh2_knownhost_readline(hosts, record.c_str(), record.size(),
                                       LIBSSH2_KNOWNHOST_FILE_OPENSSH);
        }
    }
    return revoked;
}

std::string base64(std::string_view bytes) {
    // Every started group of 3 bytes becomes 4 characters, and EVP_EncodeBlock adds a terminating
    // zero, hence the extra byte. A 32-byte digest needs 4 * 11 + 1 = 45 bytes, and the resize
    // below trims the text to 44.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                 reinterpret_cast<const unsigned char*>(bytes.data()),
                                 static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::optional<std::string> decode_base64(std::string_view text) {
    // Padded Base64 comes in groups of four characters. The cap of 65536 characters bounds the
    // allocation and keeps the size well within the int that EVP_DecodeBlock takes.
    if (text.empty() || text.size() % 4 != 0 || text.size() > (1u << 16)) {
        return std::nullopt;
    }
    std::string out(text.size() / 4 * 3, '\0');
    int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                 reinterpret_cast<const unsigned char*>(text.data()),
                                 static_cast<int>(text.size()));
    if (length < 0) {
        return std::nullopt;
    }
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    // "AAAAAA==" decodes to 6 counted bytes; taking off the 2 for padding leaves the 4 real ones.
    // Without this, fingerprints and key comparisons would include bytes the key does not have.
    out.resize(static_cast<std::size_t>(length) - padding);
    return out;
}

// The key type a key blob names in its first field ("ssh-ed25519", ...).
std::optional<std::string> blob_key_type(std::string_view blob) {
    if (blob.size() < 4) {
        return std::nullopt;
    }
    const auto byte = [&](std::size_t i) {
        // Going through unsigned char keeps bytes from 0x80 up from being sign-extended, which
        // would corrupt the length put together below.
        return static_cast<std::uint32_t>(static_cast<unsigned char>(blob[i]));
    };
    // SSH strings start with a 4-byte big-endian length: 00 00 00 0b announces the 11 characters
    // of "ssh-ed25519".
    const std::uint32_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    // The subtraction can't wrap, because blobs shorter than 4 bytes have already been turned
    // away.
    if (length == 0 || length > 64 || length > blob.size() - 4) {
        return std::nullopt;
    }
    std::string_view type = blob.substr(4, length);
    // trust_host_key writes this name into a known_hosts line, where a blank or a line break
    // inside it would shift the fields or start another record.
    if (!std::ranges::all_of(type, [](char c) { return c > ' ' && c < 127; })) {
        return std::nullopt;
    }
    return std::string(type);
}

// Hashes the raw key blob, not its Base64 text, and drops the padding as OpenSSH does when it
// prints fingerprints. The 32-byte digest encodes to 44 characters, of which the final "=" goes,
// leaving 43 after "SHA256:".
std::string blob_fingerprint(std::string_view blob) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(blob.data(), blob.size(), digest, &length, EVP_sha256(), nullptr);
    std::string text = base64(std::string_view(reinterpret_cast<const char*>(digest), length));
    while (text.ends_with('=')) {
        text.pop_back();
    }
    return "SHA256:" + text;
}

// The file's lines, each with its line end (the last one may have none).
std::vector<std::string_view> split_lines(std::string_view contents) {
    // The views point into `contents`, which must outlive them unchanged. Joined in order they
    // give back the file byte for byte, which trust_host_key relies on when it rewrites it: "a\nb"
    // becomes "a\n" and "b".
    std::vector<std::string_view> lines;
    while (!contents.empty()) {
        std::size_t end = contents.find('\n');
        std::size_t length = end == std::string_view::npos ? contents.size() : end + 1;
        lines.push_back(contents.substr(0, length));
        contents.remove_prefix(length);
    }
    return lines;
}

// Ties a record of the wanted host to its place in the file, so that trust_host_key can replace
// exactly that line. The key is a copy, because the libssh2 entry it comes from is freed before
// the next line is read.
struct HostLine {
    std::size_t index;  // into split_lines
    std::string key;    // Base64
};

// The lines that record `name` (plain or hashed), whatever their key type.
// Each line is read on its own, so the match names the line itself.
std::vector<HostLine> lines_recording(LIBSSH2_SESSION* session,
                                      const std::vector<std::string_view>& lines,
                                      const std::string& name) {
    std::vector<HostLine> found;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view body = lines[i];
        while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) {
            body.remove_suffix(1);
        }
        // Comments and marker lines such as "@revoked" are not host records. Skipping them here
        // also means trust_host_key does not replace them.
        if (body.empty() || body.front() == '#' || body.front() == '@') {
            continue;
        }
        // A fresh collection for each line. The session need not be connected: trust_host_key
        // passes one that was merely initialised.
        KnownHostsPtr one(libssh2_knownhost_init(session));
        const std::string record(body);
        if (one == nullptr || libssh2_knownhost_readline(one.get(), record.c_str(), record.size(),
                                                         LIBSSH2_KNOWNHOST_FILE_OPENSSH) != 0) {
            continue;
        }
        // A key no record holds: the host's records answer "mismatch".
        const char probe[] = "not a key";
        // Port -1 makes libssh2 take the name as it stands, "[host]:port" included. With no key
        // type bit in the mask, records of every type are compared.
        int rc = libssh2_knownhost_checkp(
            one.get(), name.c_str(), -1, probe, sizeof probe - 1,
            LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW, nullptr);
        libssh2_knownhost* entry = nullptr;
        // A mismatch means that the name matched and just the key differed, which is what finds
        // the line. The collection was filled from this line alone, so its first entry carries the
        // line's key.
        if (rc == LIBSSH2_KNOWNHOST_CHECK_MISMATCH &&
            libssh2_knownhost_get(one.get(), &entry, nullptr) == 0 && entry->key != nullptr) {
            found.push_back(HostLine{i, entry->key});
        }
    }
    return found;
}

std::string key_description(std::string_view key_base64) {
    // A recorded key that isn't valid Base64 is shown as it stands, so the message can still point
    // to it.
    auto blob = decode_base64(key_base64);
    if (!blob) {
        return std::string(key_base64);
    }
    return fmt::format("{} {}", blob_key_type(*blob).value_or("?"), blob_fingerprint(*blob));
}

// Host-key algorithm names of a known_hosts key type bit.
const char* algorithms_of(int key_bit) {
    // One RSA key can sign under three algorithm names, so its single record type expands to all
    // of them, SHA-2 first. The bits recorded_host_key_methods tries all have a case here, so it
    // does not append a null pointer.
    switch (key_bit) {
        case LIBSSH2_KNOWNHOST_KEY_ED25519:
            return "ssh-ed25519";
        case LIBSSH2_KNOWNHOST_KEY_ECDSA_256:
            return "ecdsa-sha2-nistp256";
        case LIBSSH2_KNOWNHOST_KEY_ECDSA_384:
            return "ecdsa-sha2-nistp384";
        case LIBSSH2_KNOWNHOST_KEY_ECDSA_521:
            return "ecdsa-sha2-nistp521";
        case LIBSSH2_KNOWNHOST_KEY_SSHRSA:
            return "rsa-sha2-512,rsa-sha2-256,ssh-rsa";
        case LIBSSH2_KNOWNHOST_KEY_SSHDSS:
            return "ssh-dss";
        default:
            return nullptr;
    }
}

std::expected<std::string, Failure> record_line(LIBSSH2_KNOWNHOSTS* hosts,
                                                libssh2_knownhost* entry) {
    // The buffer grows fourfold while libssh2 finds it too small: 4096, 16384, 65536, 262144,
    // 1048576 bytes. At that last size the loop no longer retries, and the error is returned.
    std::vector<char> buffer(4096);
    for (;;) {
        std::size_t length = 0;
        int rc = libssh2_knownhost_writeline(hosts, entry, buffer.data(), buffer.size(), &length,
                                             LIBSSH2_KNOWNHOST_FILE_OPENSSH);
        if (rc == LIBSSH2_ERROR_BUFFER_TOO_SMALL && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        if (rc != 0) {
            return std::unexpected(Failure{Failure::Kind::internal,
                                           fmt::format("{}: libssh2 error {}", kCheckFailed, rc)});
        }
        std::string line(buffer.data(), length);
        // append_record writes the line as it is, so it must end in a line break or the next
        // record would be joined to it.
        if (line.empty() || line.back() != '\n') {
            line.push_back('\n');
        }
        return line;
    }
}

// Failures are local_write: "Scrittura known_hosts fallita: {file}: {system's description}".
std::expected<void, Failure> append_record(const std::filesystem::path& file, bool starts_new_line,
                                           const std::string& line) {
    auto write_failed = [&file](int error_number) {
        return std::unexpected(
            local_file_failure(Failure::Kind::local_write, error_number)
                .prefixed(fmt::format("Scrittura known_hosts fallita: {}: ", file.string())));
    };
    const std::filesystem::path folder = file.parent_path();
    // Creates just the last folder, private to the user; one that already exists is fine and keeps
    // its permissions. The folder above it must exist, otherwise the call fails here.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return write_failed(errno);
    }
    // O_APPEND puts the record at the current end of the file even if another program has added
    // lines since it was read. The mode applies only when this call creates the file.
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
        return write_failed(errno);
    }
    // If the file's last line has no line end, the record must bring one first: "a key" followed
    // by "b key\n" would otherwise become one broken line.
    std::string text = starts_new_line ? line : "\n" + line;
    if (auto written = write_all(fd.get(), text); !written) {
        return write_failed(written.error());
    }
    // Closed explicitly because some file systems report a failed write only at this point, and
    // the record must not count as saved then.
    if (int error_number = fd.close(); error_number != 0) {
        return write_failed(error_number);
    }
    return {};
}

}  // namespace

// OpenSSH's way of naming a host: "files" on port 22 stays "files", on port 2222 it becomes
// "[files]:2222". Lookups and new records both go through here, so they agree on the name.
std::string known_hosts_name(const std::string& host, std::uint16_t port) {
    if (port == 22) {
        return host;
    }
    return fmt::format("[{}]:{}", host, port);
}

std::optional<std::filesystem::path> known_hosts_file() {
    auto home = home_dir();
    if (!home) {
        return std::nullopt;
    }
    return *home / ".ssh" / "known_hosts";
}

// Succeeds when the key matches a record, or when the host has none, `accept_new` is set and the
// new record could be saved. `decision` may be null; it is filled for an unknown or a changed key,
// the two cases someone can settle with trust_host_key. For a revoked key or a technical failure
// it is left alone.
std::expected<void, Failure> verify_host_key(LIBSSH2_SESSION* session, const std::string& host,
                                             std::uint16_t port, bool accept_new,
                                             std::optional<HostKeyDetails>* decision) {
    // Whatever stops the check, the key is not verified; a file that cannot
    // be read or written keeps its cause (a full disk, a refused permission).
    auto refused = [](Failure failure) {
        failure.kind = Failure::Kind::host_key;
        return std::unexpected(std::move(failure));
    };
    auto refused_text = [&refused](std::string text) {
        return refused(Failure{Failure::Kind::host_key, std::move(text)});
    };
    auto file = known_hosts_file();
    if (!file) {
        return refused_text(fmt::format("{}: cartella home dell'utente non trovata", kCheckFailed));
    }
    std::size_t key_length = 0;
    int key_type = LIBSSH2_HOSTKEY_TYPE_UNKNOWN;
    // The pointer refers to memory owned by the session and to binary data that may contain zeros,
    // so it is used together with its length and not freed.
    const char* key = libssh2_session_hostkey(session, &key_length, &key_type);
    if (key == nullptr) {
        return refused_text(fmt::format("{}: {}", kCheckFailed, last_ssh_error_text(session)));
    }
    const int key_bit = known_host_key_bit(key_type);
    if (key_bit == 0) {
        return refused_text(
            fmt::format("{}: tipo di chiave del server non supportato", kCheckFailed));
    }
    const std::string_view blob(key, key_length);

    auto contents = read_known_hosts(*file);
    if (!contents) {
        return refused(std::move(contents.error()));
    }
    KnownHostsPtr hosts(libssh2_knownhost_init(session));
    if (hosts == nullptr) {
        return refused_text(fmt::format("{}: {}", kCheckFailed, last_ssh_error_text(session)));
    }
    const std::vector<std::string> revoked = load_records(hosts.get(), *contents);

    // The name is passed whole (port -1) so that a record for the bare host
    // never stands in for a server on another port.
    const std::string name = known_hosts_name(host, port);
    // Must come before the lookup: the same key may also stand in an ordinary record, which would
    // match and let the connection through.
    if (std::ranges::find(revoked, base64(blob)) != revoked.end()) {
        return refused_text(fmt::format(
            "Chiave host revocata: la chiave presentata da {} è segnata @revoked in {}. La "
            "connessione è rifiutata.",
            name, file->string()));
    }
    HostKeyDetails details{.name = name,
                           .type = blob_key_type(blob).value_or("?"),
                           .fingerprint = blob_fingerprint(blob),
                           .key = base64(blob),
                           .recorded = {},
                           .known_hosts = file->string()};
    // Key type 0 in the mask: records of every key type count, as OpenSSH
    // counts them. A host recorded only under other key types is a changed
    // key, not an unknown host, so offering another key type gets nowhere.
    const int any_type = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW;
    // Used just for storing a new record, where libssh2 needs the key type to write the line. The
    // lookup itself takes any_type.
    const int typemask = any_type | key_bit;
    switch (libssh2_knownhost_checkp(hosts.get(), name.c_str(), -1, key, key_length, any_type,
                                     nullptr)) {
        // One matching record is enough: a host recorded with an RSA and an Ed25519 key passes
        // with either of them.
        case LIBSSH2_KNOWNHOST_CHECK_MATCH:
            return {};
        // `accept_new` plays no part here: it covers hosts without a record, so a changed key is
        // refused even when it is set.
        case LIBSSH2_KNOWNHOST_CHECK_MISMATCH: {
            details.status = HostKeyDetails::Status::changed;
            std::string recorded;
            // The lookup above answers for the collection as a whole, so the file is walked again
            // line by line to list every recorded key that can be decoded.
            for (const HostLine& line : lines_recording(session, split_lines(*contents), name)) {
                auto line_blob = decode_base64(line.key);
                if (!line_blob) {
                    continue;
                }
                details.recorded.push_back(
                    {blob_key_type(*line_blob).value_or("?"), blob_fingerprint(*line_blob)});
                recorded +=
                    fmt::format("{}{} {}", recorded.empty() ? "" : ", ",
                                details.recorded.back().type, details.recorded.back().fingerprint);
            }
            // Built before `details` is moved into `decision`, since the message reads its fields.
            std::string text = fmt::format(
                "Chiave host cambiata: {} presenta la chiave {} {}, ma {} registra {}. Se il "
                "server è stato reinstallato, sostituisci la chiave solo dopo averla confrontata "
                "con chi gestisce il server; altrimenti qualcuno potrebbe intercettare la "
                "connessione.",
                name, details.type, details.fingerprint, file->string(), recorded);
            if (decision != nullptr) {
                *decision = std::move(details);
            }
            return refused_text(std::move(text));
        }
        case LIBSSH2_KNOWNHOST_CHECK_NOTFOUND:
            break;
        default:
            return refused_text(fmt::format("{}: {}", kCheckFailed, last_ssh_error_text(session)));
    }
    if (!accept_new) {
        std::string text = fmt::format(
            "Chiave host sconosciuta: {} presenta la chiave {} {}, mai vista prima. Confrontala "
            "con quella del server e confermala per registrarla in {}.",
            name, details.type, details.fingerprint, file->string());
        if (decision != nullptr) {
            *decision = std::move(details);
        }
        return refused_text(std::move(text));
    }

    libssh2_knownhost* entry = nullptr;
    // Adds the key to the collection in memory so that libssh2 can format the line; the file
    // changes in append_record below. `entry` belongs to `hosts` and is valid as long as it lives.
    if (libssh2_knownhost_addc(hosts.get(), name.c_str(), nullptr, key, key_length, nullptr, 0,
                               typemask, &entry) != 0) {
        return refused_text(fmt::format("{}: {}", kCheckFailed, last_ssh_error_text(session)));
    }
    auto line = record_line(hosts.get(), entry);
    if (!line) {
        return refused(std::move(line.error()));
    }
    // An empty file counts as being at the start of a line, so its first record isn't preceded by
    // a blank one.
    if (auto appended = append_record(*file, contents->empty() || contents->back() == '\n', *line);
        !appended) {
        return refused(std::move(appended.error()));
    }
    return {};
}

// Gives the same form as HostKeyDetails::fingerprint, so the two can be compared as text. Nothing
// is returned for text that does not decode; the key type inside isn't looked at.
std::optional<std::string> host_key_fingerprint(std::string_view key_base64) {
    auto blob = decode_base64(key_base64);
    if (!blob) {
        return std::nullopt;
    }
    return blob_fingerprint(*blob);
}

// Needs no connection to the server. A host without a record gets one appended; if its sole record
// already holds this key, the call succeeds without writing, so repeating it does no harm.
// Anything else changes existing records and is refused unless `replace` is set.
std::expected<void, Failure> trust_host_key(const std::string& host, std::uint16_t port,
                                            const std::string& key_base64, bool replace) {
    constexpr const char* kTrustFailed = "Registrazione chiave host fallita";
    auto failed = [](Failure::Kind kind, std::string text) {
        return std::unexpected(Failure{kind, std::move(text)});
    };
    auto blob = decode_base64(key_base64);
    // The type is read from the key itself, so the type field of the record can't disagree with
    // the key next to it.
    auto type = blob ? blob_key_type(*blob) : std::nullopt;
    if (!type) {
        return failed(Failure::Kind::invalid_request,
                      fmt::format("{}: la chiave non è valida", kTrustFailed));
    }
    auto file = known_hosts_file();
    if (!file) {
        return failed(Failure::Kind::local_write,
                      fmt::format("{}: cartella home dell'utente non trovata", kTrustFailed));
    }
    auto contents = read_known_hosts(*file);
    if (!contents) {
        return std::unexpected(std::move(contents.error()));
    }
    // This may run before any connection was opened, and libssh2 must be initialised before a
    // session is created.
    if (int rc = init_libssh2_once(); rc != 0) {
        return failed(Failure::Kind::internal,
                      fmt::format("{}: {}", kTrustFailed, ssh_error_text(nullptr, rc)));
    }
    // Never connected: the known-hosts functions need a session to work with, and this one lasts
    // for the call.
    SessionPtr parser(libssh2_session_init());
    if (parser == nullptr) {
        return failed(
            Failure::Kind::internal,
            fmt::format("{}: {}", kTrustFailed, ssh_error_text(nullptr, LIBSSH2_ERROR_ALLOC)));
    }
    const std::string name = known_hosts_name(host, port);
    const std::string record = fmt::format("{} {} {}\n", name, *type, base64(*blob));
    const std::vector<std::string_view> lines = split_lines(*contents);
    const std::vector<HostLine> recorded = lines_recording(parser.get(), lines, name);
    if (recorded.empty()) {
        return append_record(*file, contents->empty() || contents->back() == '\n', record);
    }
    // Keys are compared as decoded bytes. The count matters too: with an RSA and an Ed25519 line
    // on file, trusting that Ed25519 key again still goes on to the replacement, which leaves it
    // as the only record.
    if (std::ranges::any_of(
            recorded, [&](const HostLine& line) { return decode_base64(line.key) == blob; }) &&
        recorded.size() == 1) {
        return {};  // already the server's only record
    }
    if (!replace) {
        return failed(
            Failure::Kind::host_key,
            fmt::format("Chiave host cambiata: {} registra già per {} la chiave {}; sostituirla va "
                        "confermato.",
                        file->string(), name, key_description(recorded.front().key)));
    }
    // The new record takes the place of the host's first line and its other lines are dropped,
    // because a remaining old line would still let the old key match. With lines a, host, b, host
    // the result is a, record, b.
    std::string updated;
    updated.reserve(contents->size() + record.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto is_host_line = [i](const HostLine& line) { return line.index == i; };
        if (std::ranges::none_of(recorded, is_host_line)) {
            updated += lines[i];
        } else if (i == recorded.front().index) {
            updated += record;
        }
    }
    if (auto written = replace_file(*file, updated); !written) {
        return std::unexpected(
            std::move(written.error())
                .prefixed(fmt::format("Scrittura known_hosts fallita: {}: ", file->string())));
    }
    return {};
}

// Returns a comma-separated preference list for the handshake, or nothing when there is no
// preference to state. Without it, a server with several keys might present one of a type not on
// file, and verify_host_key would take that for a changed key.
std::optional<std::string> recorded_host_key_methods(LIBSSH2_SESSION* session,
                                                     const std::string& host, std::uint16_t port) {
    auto file = known_hosts_file();
    if (!file) {
        return std::nullopt;
    }
    auto contents = read_known_hosts(*file);
    KnownHostsPtr hosts(libssh2_knownhost_init(session));
    if (!contents || hosts == nullptr) {
        return std::nullopt;  // the check after the handshake reports it
    }
    // The revoked keys returned here are not needed: the list affects which key the server offers,
    // and verify_host_key refuses a revoked one afterwards.
    load_records(hosts.get(), *contents);
    const std::string name = known_hosts_name(host, port);
    std::string recorded;
    // This order is also the order of preference when the host has records of several types.
    for (int key_bit : {LIBSSH2_KNOWNHOST_KEY_ED25519, LIBSSH2_KNOWNHOST_KEY_ECDSA_256,
                        LIBSSH2_KNOWNHOST_KEY_ECDSA_384, LIBSSH2_KNOWNHOST_KEY_ECDSA_521,
                        LIBSSH2_KNOWNHOST_KEY_SSHRSA, LIBSSH2_KNOWNHOST_KEY_SSHDSS}) {
        // A key no record can hold: a record of this type for the host
        // answers "mismatch", no record "not found".
        const char probe[] = "not a key";
        // Unlike the lookup in verify_host_key, the mask includes the key type, so each round
        // answers for that type alone.
        int rc = libssh2_knownhost_checkp(
            hosts.get(), name.c_str(), -1, probe, sizeof probe - 1,
            LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | key_bit, nullptr);
        if (rc == LIBSSH2_KNOWNHOST_CHECK_MISMATCH) {
            recorded += recorded.empty() ? "" : ",";
            recorded += algorithms_of(key_bit);
        }
    }
    if (recorded.empty()) {
        return std::nullopt;
    }
    // The recorded algorithms first, then whatever else libssh2 knows, so a
    // server that lost the recorded key type still reaches the check (and
    // fails it as a changed key) instead of failing the negotiation.
    const char** supported = nullptr;
    // A negative count reports an error; the loop below is then skipped and the recorded
    // algorithms alone are returned.
    int count = libssh2_session_supported_algs(session, LIBSSH2_METHOD_HOSTKEY, &supported);
    std::string preference = recorded;
    // Commas on both sides make the search compare whole names, not parts of longer ones. With
    // "ssh-ed25519" recorded and "ssh-rsa,ssh-ed25519" supported, the result is
    // "ssh-ed25519,ssh-rsa", without a duplicate.
    const std::string recorded_list = fmt::format(",{},", recorded);
    for (int i = 0; i < count; ++i) {
        if (recorded_list.find(fmt::format(",{},", supported[i])) == std::string::npos) {
            preference += ",";
            preference += supported[i];
        }
    }
    // libssh2 allocated the array, so it must be released through the same session; the names have
    // been copied into `preference` by now.
    if (count > 0) {
        libssh2_free(session, supported);
    }
    return preference;
}

}  // namespace orvane::transfer::sftp
