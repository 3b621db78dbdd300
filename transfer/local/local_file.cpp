/*
 * Opens a local file below a root without following links there, and reads it in chunks for a
 * session. open walks down folder by folder, each step relative to the descriptor of the one
 * before, and then checks the type of what it really opened. read fills the caller's buffer, looks
 * at the stop token first, and afterwards feeds the byte total, the optional digest and the
 * optional counting callback from the same bytes.
 */
#include "transfer/local/local_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/cancelled.hpp"
#include "common/os_error.hpp"

namespace orvane::transfer {

namespace {

Failure not_regular(const char* what) {
    return Failure{Failure::Kind::local_replaced,
                   std::string("not a regular file any more (") + what + "), so it is not sent"};
}

// Must get errno as the failed call left it, before another system call can change it.
Failure open_failure(int error_number) {
    // O_NOFOLLOW refuses a link with ELOOP; a folder replaced by a file or a
    // link gives ENOTDIR or ELOOP as well.
    if (error_number == ELOOP || error_number == ENOTDIR) {
        return not_regular("symbolic link");
    }
    return local_file_failure(Failure::Kind::local_read, error_number);
}

const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "folder";
    }
    if (S_ISFIFO(mode)) {
        return "named pipe";
    }
    if (S_ISSOCK(mode)) {
        return "socket";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "device";
    }
    return "special file";
}

}  // namespace

std::expected<LocalFile, Failure> LocalFile::open(const std::string& root,
                                                  const std::vector<std::string>& relative) {
    // O_NONBLOCK keeps the open of a named pipe from waiting for a writer; the type check below
    // then refuses the pipe. O_NOCTTY keeps a terminal from becoming the controlling one.
    constexpr int kFileFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    UniqueFd fd;
    if (relative.empty()) {
        fd.reset(::open(root.c_str(), kFileFlags));
    } else {
        UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // Opens the folders and leaves the last component for the file itself: for {"css", "img",
        // "a.png"} the loop opens css, then img inside it, and a.png is opened from img's
        // descriptor.
        for (std::size_t i = 0; folder && i + 1 < relative.size(); ++i) {
            int below = ::openat(folder.get(), relative[i].c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (below < 0) {
                return std::unexpected(open_failure(errno));
            }
            folder.reset(below);
        }
        // When the root could not be opened, the loop and this step are both skipped, and the
        // errno reported below is still the root's.
        if (folder) {
            fd.reset(::openat(folder.get(), relative.back().c_str(), kFileFlags | O_NOFOLLOW));
        }
    }
    if (!fd) {
        return std::unexpected(open_failure(errno));
    }
    struct stat info {};
    // Asks the open descriptor rather than the path, so the answer is about the very file that
    // will be read.
    if (::fstat(fd.get(), &info) != 0) {
        return std::unexpected(open_failure(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        return std::unexpected(not_regular(kind_of(info.st_mode)));
    }
    return LocalFile(std::move(fd));
}

std::expected<std::size_t, Failure> LocalFile::read(std::span<std::byte> buffer) {
    // Looked at once per call, so a stop that arrives while the buffer is being filled shows at
    // the next call.
    if (stop_.stop_requested()) {
        return std::unexpected(cancelled_failure());
    }
    std::size_t filled = 0;
    // A single ::read may return fewer bytes than asked, so the loop goes on until the buffer is
    // full or the file ends. A result shorter than the buffer therefore means the end was reached.
    while (filled < buffer.size()) {
        ssize_t n = ::read(fd_.get(), buffer.data() + filled, buffer.size() - filled);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(Failure{Failure::Kind::local_read, last_os_error_text()});
        }
        if (n == 0) {
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    bytes_read_ += filled;
    if (digest_) {
        digest_->update(buffer.first(filled));
    }
    if (counted_ && filled > 0) {
        counted_(filled);
    }
    return filled;
}

}  // namespace orvane::transfer
