/*
 * Turns the text of FTP answers into values: entries from MLSD and NLST listings, times in seconds
 * since the epoch, and whether a FEAT reply offers a feature. The listing parsers and the feature
 * check share one line splitter, which hands them lines without their ends and skips blank ones.
 * An MLSD line that cannot be read gives nothing instead of an error, so one bad line costs a
 * listing that entry alone.
 */
#include "transfer/ftp/ftp_listing.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>

namespace orvane::transfer {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The last line is passed on even without a line feed: `end` then becomes the text's size, and
// `end + 1` ends the loop. One CR before the line feed is cut, and a line left empty is skipped.
template <typename Each>
void for_each_line(std::string_view text, Each&& each) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (!line.empty()) {
            each(line);
        }
        at = end + 1;
    }
}

// The caller must have checked that `at + count` lies within the text. Parsing has to end exactly
// at the last character, so "2x" gives nothing instead of 2.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data() + at, text.data() + at + count, value);
    if (error != std::errc() || end != text.data() + at + count) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

bool ftp_feature_offered(std::string_view feat_reply, std::string_view feature) {
    const std::string wanted = lower(feature);
    bool offered = false;
    for_each_line(feat_reply, [&](std::string_view line) {
        // Feature lines begin with a blank; the first and last carry the code.
        if (line.empty() || line.front() != ' ') {
            return;
        }
        std::string name = lower(line.substr(1));
        // Parameters after the name are cut before comparing: " MLST type*;size*;" offers "mlst",
        // while asking for "MLS" does not match it.
        name = name.substr(0, name.find(' '));
        offered = offered || name == wanted;
    });
    return offered;
}

std::optional<std::int64_t> parse_ftp_time(std::string_view text) {
    if (text.size() < 14 || (text.size() > 14 && text[14] != '.')) {
        return std::nullopt;
    }
    auto year = digits(text, 0, 4);
    auto month = digits(text, 4, 2);
    auto day = digits(text, 6, 2);
    auto hour = digits(text, 8, 2);
    auto minute = digits(text, 10, 2);
    auto second = digits(text, 12, 2);
    // Second 60 is let through, as in a leap second; timegm carries it, so 23:59:60 becomes
    // 00:00:00 of the next day.
    if (!year || !month || !day || !hour || !minute || !second || *month < 1 || *month > 12 ||
        *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) {
        return std::nullopt;
    }
    std::tm parts{};
    parts.tm_year = *year - 1900;
    parts.tm_mon = *month - 1;
    parts.tm_mday = *day;
    parts.tm_hour = *hour;
    parts.tm_min = *minute;
    parts.tm_sec = *second;
    return static_cast<std::int64_t>(::timegm(&parts));
}

std::optional<RemoteEntry> parse_mlsd_line(std::string_view line) {
    // The first blank ends the facts, so the name may hold blanks itself: "type=file;size=12; a
    // b.txt" names "a b.txt".
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos || blank + 1 >= line.size()) {
        return std::nullopt;
    }
    RemoteEntry entry;
    entry.name = std::string(line.substr(blank + 1));
    if (entry.name.find('/') != std::string::npos || entry.name == "." || entry.name == "..") {
        return std::nullopt;
    }
    std::string_view facts = line.substr(0, blank);
    while (!facts.empty()) {
        const std::size_t semicolon = std::min(facts.find(';'), facts.size());
        const std::string_view fact = facts.substr(0, semicolon);
        // The last fact may lack its semicolon. `semicolon` is then the size of what is left, and
        // the clamp keeps remove_prefix from going past the end, which would be undefined.
        facts.remove_prefix(std::min(semicolon + 1, facts.size()));
        const std::size_t equals = fact.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string key = lower(fact.substr(0, equals));
        const std::string_view value = fact.substr(equals + 1);
        if (key == "type") {
            const std::string type = lower(value);
            if (type == "cdir" || type == "pdir") {
                return std::nullopt;
            }
            // Only the first "=" splits a fact, so "type=OS.unix=slink" has the value
            // "OS.unix=slink" and becomes `other`.
            entry.type = type == "file"  ? RemoteEntry::Type::file
                         : type == "dir" ? RemoteEntry::Type::folder
                                         : RemoteEntry::Type::other;
        } else if (key == "size") {
            std::uint64_t size = 0;
            auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), size);
            // A size with trailing characters or one too large for 64 bits is passed over; the
            // entry itself is kept.
            if (error == std::errc() && end == value.data() + value.size()) {
                entry.size = size;
            }
        } else if (key == "modify") {
            entry.mtime = parse_ftp_time(value);
        }
    }
    return entry;
}

std::vector<RemoteEntry> parse_mlsd(std::string_view text) {
    std::vector<RemoteEntry> entries;
    for_each_line(text, [&](std::string_view line) {
        if (auto entry = parse_mlsd_line(line)) {
            entries.push_back(std::move(*entry));
        }
    });
    return entries;
}

std::vector<RemoteEntry> parse_nlst(std::string_view text) {
    std::vector<RemoteEntry> entries;
    for_each_line(text, [&](std::string_view line) {
        const std::size_t slash = line.rfind('/');
        // "pub/a.txt" becomes "a.txt"; "pub/" leaves an empty name and is dropped below.
        std::string_view name = slash == std::string_view::npos ? line : line.substr(slash + 1);
        if (!name.empty() && name != "." && name != "..") {
            entries.push_back(RemoteEntry{std::string(name), RemoteEntry::Type::unknown, {}, {}});
        }
    });
    return entries;
}

}  // namespace orvane::transfer
