/*
 * Lists a folder's files for display, and works out ahead of an upload which of them cannot be
 * read. Both listings start from walk_folder; preview_folder also opens each file and gathers the
 * walk's own problems. The result then goes through folder_preview_json, which writes it as JSON
 * text.
 */
#include "transfer/folder_listing.hpp"

#include "common/os_error.hpp"
#include "transfer/local_file.hpp"

namespace orvane::transfer {

UnreadableEntry unreadable_entry(const WalkProblem& problem) {
    return {display_name(problem.relative), problem.kind, os_error_text(problem.error_number)};
}

nlohmann::ordered_json unreadable_json(const std::vector<UnreadableEntry>& entries) {
    // Made an array from the start, so that no entries give [] and not null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const UnreadableEntry& entry : entries) {
        nlohmann::ordered_json item;
        item["name"] = entry.name;
        item["kind"] = walk_problem_kind_name(entry.kind);
        item["reason"] = entry.reason;
        list.push_back(std::move(item));
    }
    return list;
}

// Files are not opened here, so one that cannot be read may still be listed.
std::vector<std::string> list_folder_contents(const std::string& path) {
    std::vector<std::string> names;
    for (const WalkedFile& file : walk_folder(path).files) {
        names.push_back(display_name(file.relative));
    }
    return names;
}

FolderPreview preview_folder(const std::string& path) {
    FolderWalk walk = walk_folder(path);
    FolderPreview preview;
    for (const WalkedFile& file : walk.files) {
        // The same opening the upload does, so the preview warns about exactly
        // the files the upload will not be able to send.
        auto opened = LocalFile::open(path, file.relative);
        // Just an unreadable file moves to the other list. A file whose opening fails in another
        // way stays among the files.
        if (!opened && opened.error().kind == LocalFileError::Kind::unreadable) {
            preview.unreadable.push_back({display_name(file.relative),
                                          WalkProblem::Kind::unreadable_file, opened.error().text});
            continue;
        }
        preview.files.push_back(display_name(file.relative));
    }
    // Problems met by the walk come after the files that failed to open, so `unreadable` is not in
    // walk order as a whole.
    for (const WalkProblem& problem : walk.problems) {
        preview.unreadable.push_back(unreadable_entry(problem));
    }
    return preview;
}

std::string folder_preview_json(const FolderPreview& preview) {
    nlohmann::ordered_json answer;
    answer["files"] = preview.files;
    answer["unreadable"] = unreadable_json(preview.unreadable);
    // File names need not be valid UTF-8, on which dump() throws by default; `replace` puts U+FFFD
    // for the bad bytes instead. The -1 keeps the JSON on one line.
    return answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace orvane::transfer
