/*
 * Builds and checks remote paths as plain text, without asking the server. A display name is
 * tested by leaves_remote_folder and joined to the destination by remote_file_path; neither calls
 * the other, so the test has to be made by the caller. The folder functions both work on the
 * pieces split_components yields.
 */
#include "transfer/session/remote_path.hpp"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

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
        // Empty pieces and "." are dropped but ".." is kept: "/a//b/./c" gives a, b, c.
        if (!piece.empty() && piece != ".") {
            components.push_back(std::move(piece));
        }
        at = slash + 1;
    }
    return components;
}

}  // namespace

std::optional<std::string> leaves_remote_folder(const std::string& display_name) {
    std::string converted = display_name;
    std::replace(converted.begin(), converted.end(), '\\', '/');
    std::size_t at = 0;
    while (at <= converted.size()) {
        // Without a further slash find returns npos, the largest size, so the minimum is the end
        // of the text.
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
    // "/www//" and "css\a.css" give "/www/css/a.css"; a lone "/" has become empty, so the result
    // still starts with one slash.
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
    // Written as i + 1 < size because size - 1 would wrap around on an empty list. The last piece,
    // the file itself, gets no entry, so "/a.txt" gives an empty chain.
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        folder += '/';
        folder += pieces[i];
        chain.push_back(folder);
    }
    return chain;
}

}  // namespace orvane::transfer
