/*
 * Decides whether a server's host key may be accepted, by comparing it with the records in the
 * user's known_hosts file. The file is read into memory and fed line by line to a libssh2
 * collection, which does the matching. A match passes and a mismatch fails. A host without a
 * record has its key added to the collection, formatted as a line and appended to the file. The
 * existing contents are only read, so lines libssh2 cannot parse survive untouched.
 */
#include "transfer/sftp_known_hosts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <string_view>
#include <vector>

#include "common/config_dir.hpp"
#include "common/fd_io.hpp"
#include "common/os_error.hpp"
#include "common/unique_fd.hpp"

namespace orvane::transfer::sftp {

namespace {

constexpr const char* kCheckFailed = "Verifica chiave host fallita";

// Maps the type reported by the session to the bit used in known-host type masks; the two sets of
// constants are distinct. 0 means no mapping, and verify_host_key stops on it before any lookup.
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

// The whole file; empty when it does not exist (no records yet).
std::expected<std::string, std::string> read_known_hosts(const std::filesystem::path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // Only a missing file (or missing folder) counts as having no records. Any other error,
        // such as denied permission, must fail: taken as empty, it would make a recorded host look
        // new.
        if (errno == ENOENT) {
            return std::string();
        }
        return std::unexpected(last_os_error_text());
    }
    auto contents = read_all(fd.get());
    if (!contents) {
        return std::unexpected(os_error_text(contents.error()));
    }
    return std::move(*contents);
}

// Lines libssh2 cannot parse (certificate authorities, key types it does not
// know) are left out of the check, as OpenSSH skips them too.
void load_records(LIBSSH2_KNOWNHOSTS* hosts, std::string_view contents) {
    while (!contents.empty()) {
        std::size_t end = contents.find('\n');
        std::string_view line = contents.substr(0, end);
        // The last line may lack its newline: find then gives npos, substr takes all that is left
        // and the rest is emptied, which ends the loop.
        contents.remove_prefix(end == std::string_view::npos ? contents.size() : end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (!line.empty()) {
            // libssh2 reads the key up to a terminating zero, not up to `len`.
            const std::string record(line);
            libssh2_knownhost_readline(hosts, record.c_str(), record.size(),
                                       LIBSSH2_KNOWNHOST_FILE_OPENSSH);
        }
    }
}

// Formats one entry of the collection as a known_hosts line that ends in a newline, so that the
// next record appended starts on a line of its own.
std::expected<std::string, std::string> record_line(LIBSSH2_KNOWNHOSTS* hosts,
                                                    libssh2_knownhost* entry) {
    std::vector<char> buffer(4096);
    for (;;) {
        std::size_t length = 0;
        int rc = libssh2_knownhost_writeline(hosts, entry, buffer.data(), buffer.size(), &length,
                                             LIBSSH2_KNOWNHOST_FILE_OPENSSH);
        // The buffer grows fourfold from 4096 bytes: 16384, 65536, 262144, 1048576. At that last
        // size (1 << 20) the condition no longer holds, so a further "too small" falls through to
        // the error below instead of looping forever.
        if (rc == LIBSSH2_ERROR_BUFFER_TOO_SMALL && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        if (rc != 0) {
            return std::unexpected(fmt::format("{}: libssh2 error {}", kCheckFailed, rc));
        }
        std::string line(buffer.data(), length);
        if (line.empty() || line.back() != '\n') {
            line.push_back('\n');
        }
        return line;
    }
}

// Adds one record at the end of the file, creating the file and its folder when needed.
// `starts_new_line` tells whether the present contents are empty or end in a newline.
std::expected<void, std::string> append_record(const std::filesystem::path& file,
                                               bool starts_new_line, const std::string& line) {
    auto write_failed = [&file](int error_number) {
        return std::unexpected(fmt::format("Scrittura known_hosts fallita: {}: {}", file.string(),
                                           os_error_text(error_number)));
    };
    const std::filesystem::path folder = file.parent_path();
    // An existing folder is the normal case, hence EEXIST is accepted. Only the last level is
    // created, private to the user; the home above it must already exist.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return write_failed(errno);
    }
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
        return write_failed(errno);
    }
    // Without the leading newline, a file whose last line is unterminated would have the new
    // record glued to that line, spoiling both.
    std::string text = starts_new_line ? line : "\n" + line;
    if (auto written = write_all(fd.get(), text); !written) {
        return write_failed(written.error());
    }
    // Closed by hand rather than left to the destructor, because some file systems report a failed
    // write only at close.
    if (int error_number = fd.close(); error_number != 0) {
        return write_failed(error_number);
    }
    return {};
}

}  // namespace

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

// Every failure is returned as text, including one while saving a new record: a new key passes
// only once its line has been written.
std::expected<void, std::string> verify_host_key(LIBSSH2_SESSION* session, const std::string& host,
                                                 std::uint16_t port) {
    auto file = known_hosts_file();
    if (!file) {
        return std::unexpected(
            fmt::format("{}: cartella home dell'utente non trovata", kCheckFailed));
    }
    std::size_t key_length = 0;
    int key_type = LIBSSH2_HOSTKEY_TYPE_UNKNOWN;
    // The key is binary and belongs to the session: it is used with its length, not as a C string,
    // and is not freed here.
    const char* key = libssh2_session_hostkey(session, &key_length, &key_type);
    if (key == nullptr) {
        return std::unexpected(fmt::format("{}: {}", kCheckFailed, last_ssh_error_text(session)));
    }
    const int key_bit = known_host_key_bit(key_type);
    if (key_bit == 0) {
        return std::unexpected(
            fmt::format("{}: tipo di chiave del server non supportato", kCheckFailed));
    }

    auto contents = read_known_hosts(*file);
    if (!contents) {
        return std::unexpected(
            fmt::format("Lettura known_hosts fallita: {}: {}", file->string(), contents.error()));
    }
    KnownHostsPtr hosts(libssh2_knownhost_init(session));
    if (hosts == nullptr) {
        return std::unexpected(fmt::format("{}: {}", kCheckFailed, last_ssh_error_text(session)));
    }
    load_records(hosts.get(), *contents);

    // The name is passed whole (port -1) so that a record for the bare host
    // never stands in for a server on another port.
    const std::string name = known_hosts_name(host, port);
    // Says how the arguments are given: a plain, unhashed host name, raw key bytes rather than
    // base64, and the key's type. The same mask serves the lookup and the new record, so what is
    // stored is what was looked for.
    const int typemask = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | key_bit;
    switch (libssh2_knownhost_checkp(hosts.get(), name.c_str(), -1, key, key_length, typemask,
                                     nullptr)) {
        case LIBSSH2_KNOWNHOST_CHECK_MATCH:
            return {};
        case LIBSSH2_KNOWNHOST_CHECK_MISMATCH:
            return std::unexpected(fmt::format(
                "Chiave host cambiata: la chiave presentata da {} non corrisponde a quella "
                "registrata in {}. Se il server è stato reinstallato, togli la sua riga da quel "
                "file; altrimenti qualcuno potrebbe intercettare la connessione.",
                name, file->string()));
        case LIBSSH2_KNOWNHOST_CHECK_NOTFOUND:
            break;
        default:
            return std::unexpected(
                fmt::format("{}: {}", kCheckFailed, last_ssh_error_text(session)));
    }

    // This changes only the collection in memory; the file is untouched until append_record.
    // `entry` points into the collection, so `hosts` must outlive its use in record_line.
    libssh2_knownhost* entry = nullptr;
    if (libssh2_knownhost_addc(hosts.get(), name.c_str(), nullptr, key, key_length, nullptr, 0,
                               typemask, &entry) != 0) {
        return std::unexpected(fmt::format("{}: {}", kCheckFailed, last_ssh_error_text(session)));
    }
    auto line = record_line(hosts.get(), entry);
    if (!line) {
        return std::unexpected(line.error());
    }
    // Judged on the contents read before the lookup: "a\nb" ends in 'b', so the record is written
    // with a newline in front; "a\nb\n" or an empty file needs none.
    return append_record(*file, contents->empty() || contents->back() == '\n', *line);
}

}  // namespace orvane::transfer::sftp
