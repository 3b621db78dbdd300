/*
 * Lists a local folder and reports what an upload of it would meet. preview_folder walks the
 * folder once, opens each file found as a test, and sorts the display names into sendable files,
 * unreadable entries and names the charset cannot encode. folder_preview_json then writes that
 * result as JSON text. list_folder_contents makes none of these tests and returns just the names.
 */
#include "transfer/local/folder_preview.hpp"

#include "common/os_error.hpp"
#include "transfer/local/local_file.hpp"

namespace orvane::transfer {

UnreadableEntry unreadable_entry(const WalkProblem& problem) {
    return {display_name(problem.relative), problem.kind, os_error_text(problem.error_number)};
}

// Writes a bare array, so inside an object the caller must write the key first, as
// folder_preview_json does.
void write_unreadable(JsonWriter& out, const std::vector<UnreadableEntry>& entries) {
    out.begin_array();
    for (const UnreadableEntry& entry : entries) {
        out.begin_object()
            .member("name", entry.name)
            .member("kind", walk_problem_kind_name(entry.kind))
            .member("reason", entry.reason)
            .end_object();
    }
    out.end_array();
}

std::vector<std::string> list_folder_contents(const std::string& path) {
    std::vector<std::string> names;
    for (const WalkedFile& file : walk_folder(path).files) {
        names.push_back(display_name(file.relative));
    }
    return names;
}

FolderPreview preview_folder(const std::string& path, NameCharset charset) {
    FolderWalk walk = walk_folder(path);
    FolderPreview preview;
    for (const WalkedFile& file : walk.files) {
        // The same opening the upload does, so the preview warns about exactly
        // the files the upload will not be able to send.
        auto opened = LocalFile::open(path, file.relative);
        // The opened file goes out of scope at the end of each round, so descriptors do not pile
        // up over a large folder.
        if (!opened && opened.error().kind == Failure::Kind::local_read) {
            preview.unreadable.push_back({display_name(file.relative),
                                          WalkProblem::Kind::unreadable_file, opened.error().text});
            continue;
        }
        std::string name = display_name(file.relative);
        // Tested after the opening, so a file that is both unreadable and outside the charset is
        // listed once, as unreadable.
        if (!encode_name(charset, name)) {
            preview.outside_charset.push_back(std::move(name));
            continue;
        }
        preview.files.push_back(std::move(name));
    }
    for (const WalkProblem& problem : walk.problems) {
        preview.unreadable.push_back(unreadable_entry(problem));
    }
    return preview;
}

std::string folder_preview_json(const FolderPreview& preview) {
    JsonWriter out;
    out.begin_object().member("files", preview.files).key("unreadable");
    write_unreadable(out, preview.unreadable);
    if (!preview.outside_charset.empty()) {
        out.member("outside_charset", preview.outside_charset);
    }
    return std::move(out.end_object()).text();
}

}  // namespace orvane::transfer
