#include "transfer/transfer_loop.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "transfer/reconnect.hpp"
#include "transfer/upload_job.hpp"

namespace orvane::transfer {

namespace {

std::vector<std::string> split_components(const std::string& path) {
    std::vector<std::string> components;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string::npos) {
            slash = path.size();
        }
        std::string piece = path.substr(at, slash - at);
        if (!piece.empty() && piece != ".") {
            components.push_back(std::move(piece));
        }
        at = slash + 1;
    }
    return components;
}

std::string compact(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Diagnostic lines go out whole, one write each, with control characters
// escaped: a file name or a server's text must not forge a second line or
// reach the terminal as an escape sequence.
void print_line(const std::string& line) {
    const std::string out = escape_control_characters(line) + "\n";
    std::fputs(out.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace

std::string escape_control_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c1) {
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[++i]));
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            out += fmt::format("\\x{:02x}", byte);
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

std::vector<WalkedFile> collect_local_files(const std::string& local_path) {
    return collect_regular_files(local_path);
}

std::expected<std::vector<std::string>, std::string> relative_components(
    const std::string& local_path, const std::string& path) {
    std::vector<std::string> root = split_components(local_path);
    std::vector<std::string> full = split_components(path);
    bool absolute_root = !local_path.empty() && local_path.front() == '/';
    bool absolute_path = !path.empty() && path.front() == '/';
    if (absolute_root != absolute_path || full.size() < root.size() ||
        !std::equal(root.begin(), root.end(), full.begin())) {
        return std::unexpected(std::string("prefix not found"));
    }
    return std::vector<std::string>(full.begin() + static_cast<std::ptrdiff_t>(root.size()),
                                    full.end());
}

std::optional<std::string> leaves_remote_folder(const std::string& display_name) {
    std::string converted = display_name;
    std::replace(converted.begin(), converted.end(), '\\', '/');
    std::size_t at = 0;
    while (at <= converted.size()) {
        std::size_t slash = std::min(converted.find('/', at), converted.size());
        std::string_view piece(converted.data() + at, slash - at);
        if (piece == "." || piece == "..") {
            return fmt::format(
                "the remote path would hold a \"{}\" component ({}), so the file is not sent",
                piece, converted);
        }
        at = slash + 1;
    }
    return std::nullopt;
}

std::string remote_file_path(const std::string& remote_path, const std::string& display_name) {
    std::string base = remote_path;
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    std::string joined = fmt::format("{}/{}", base, display_name);
    for (char& c : joined) {
        if (c == '\\') {
            c = '/';
        }
    }
    return joined;
}

bool has_parent_folder(const std::string& remote_file) {
    return !split_components(remote_file).empty();
}

std::vector<std::string> remote_folder_chain(const std::string& remote_file) {
    std::vector<std::string> pieces = split_components(remote_file);
    std::vector<std::string> chain;
    std::string folder;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        folder += '/';
        folder += pieces[i];
        chain.push_back(folder);
    }
    return chain;
}

std::string upload_progress_json(std::uint32_t current, std::uint32_t total,
                                 const std::string& filename, const std::string& status) {
    nlohmann::ordered_json payload;
    payload["current"] = current;
    payload["total"] = total;
    payload["filename"] = filename;
    payload["status"] = status;
    return compact(payload);
}

std::string upload_complete_json(std::uint32_t total_files, const std::string& remote_path) {
    nlohmann::ordered_json payload;
    payload["total_files"] = total_files;
    payload["remote_path"] = remote_path;
    return compact(payload);
}

namespace {

// What became of one attempt to send a file: its status and the diagnostic
// lines to print for it, or the text that ends the whole run.
struct Attempt {
    bool ok = false;
    // The server confirmed the size. A file whose size query failed counts as
    // sent, but only a confirmed one is certain to be there when the
    // connection was lost right after it.
    bool confirmed = false;
    std::vector<std::string> lines;
    std::optional<std::string> abort;
};

Attempt send_file(TransferSession& session, const UploadConfig& config,
                  const std::vector<std::string>& relative, const std::string& name,
                  const std::string& remote) {
    const SessionTraits traits = session.traits();
    Attempt attempt;
    if (has_parent_folder(remote)) {
        session.ensure_remote_dirs(remote_folder_chain(remote));
    }
    auto local = LocalFile::open(config.local_path, relative);
    if (!local && local.error().kind == LocalFileError::Kind::unreadable) {
        attempt.abort = fmt::format("Errore lettura file: {}", local.error().text);
        return attempt;
    }
    if (!local) {
        // swapped for a link, a pipe, ... since the walk
        attempt.lines.push_back(fmt::format("Upload error for {}: {}", name, local.error().text));
        return attempt;
    }
    if (auto stored = session.store_file(remote, *local); !stored) {
        if (stored.error().cause == StoreFailure::Cause::local_read) {
            attempt.abort = fmt::format("Errore lettura file: {}", stored.error().text);
        } else if (traits.logs_store_errors) {
            attempt.lines.push_back(
                fmt::format("Upload error for {}: {}", name, stored.error().text));
        }
        return attempt;
    }
    const std::uint64_t local_size = local->bytes_read();
    RemoteSize reported = session.remote_file_size(remote);
    attempt.confirmed = reported.kind == RemoteSize::Kind::size && reported.bytes == local_size;
    attempt.ok = attempt.confirmed || reported.kind == RemoteSize::Kind::query_failed;
    if (!attempt.ok) {
        std::string remote_text;
        if (!traits.remote_size_as_option) {
            remote_text = std::to_string(reported.bytes);
        } else if (reported.kind == RemoteSize::Kind::size) {
            remote_text = fmt::format("Some({})", reported.bytes);
        } else {
            remote_text = "None";
        }
        attempt.lines.push_back(
            fmt::format("Size mismatch for {}: local={} remote={}", name, local_size, remote_text));
    }
    return attempt;
}

std::expected<void, std::string> run_loop(SessionSlot& slot, const UploadConfig& config,
                                          EventSink& events) {
    const std::vector<WalkedFile> files = collect_local_files(config.local_path);
    const auto total = static_cast<std::uint32_t>(files.size());
    std::uint32_t current = 0;
    auto report = [&](const std::string& name, bool ok) {
        ++current;
        events.emit("upload-progress",
                    upload_progress_json(current, total, name, ok ? "success" : "error"));
    };

    for (const WalkedFile& file : files) {
        auto relative = relative_components(config.local_path, file.path);
        if (!relative) {
            return std::unexpected(fmt::format("Errore percorso: {}", relative.error()));
        }
        const std::string name = display_name(*relative);
        // A local name such as "..\\..\\etc\\x" turns into "../../etc/x" once its
        // backslashes become slashes: such a file is refused, never sent.
        if (auto refused = leaves_remote_folder(name)) {
            print_line(fmt::format("Upload error for {}: {}", name, *refused));
            report(name, false);
            continue;
        }
        const std::string remote = remote_file_path(config.remote_path, name);

        // A connection lost after the previous file was confirmed.
        if (slot.can_reconnect()) {
            slot.reconnect(print_line);
        }
        Attempt attempt = send_file(slot.session(), config, *relative, name, remote);
        // The connection was lost while this file was in flight: once it is
        // back, the file is sent once more, from the start (folders included).
        if (!attempt.abort && !attempt.confirmed && slot.can_reconnect() &&
            slot.reconnect(print_line)) {
            attempt = send_file(slot.session(), config, *relative, name, remote);
        }
        if (attempt.abort) {
            return std::unexpected(*attempt.abort);
        }
        for (const std::string& line : attempt.lines) {
            print_line(line);
        }
        report(name, attempt.ok);
    }

    TransferSession& session = slot.session();
    if (session.traits().closes_before_completion) {
        session.close_session();
        events.emit("upload-complete", upload_complete_json(total, config.remote_path));
    } else {
        events.emit("upload-complete", upload_complete_json(total, config.remote_path));
        session.close_session();
    }
    return {};
}

}  // namespace

std::expected<void, std::string> run_transfer_loop(TransferSession& session,
                                                   const UploadConfig& config, EventSink& events) {
    SessionSlot slot(session);
    return run_loop(slot, config, events);
}

std::expected<void, std::string> run_transfer_loop(std::unique_ptr<TransferSession> first,
                                                   SessionOpener reopen, const UploadConfig& config,
                                                   EventSink& events,
                                                   const ReconnectPolicy& policy) {
    SessionSlot slot(std::move(first), std::move(reopen), policy);
    return run_loop(slot, config, events);
}

}  // namespace orvane::transfer
