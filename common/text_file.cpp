#include "common/text_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/fd_io.hpp"
#include "common/os_error.hpp"
#include "common/unique_fd.hpp"
#include "common/utf8.hpp"

namespace orvane {

namespace {

// Removes the temporary file unless the rename took it over.
class TemporaryName {
  public:
    explicit TemporaryName(std::string path) : path_(std::move(path)) {}
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;
    ~TemporaryName() {
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }
    const std::string& path() const { return path_; }
    void release() { path_.clear(); }

  private:
    std::string path_;
};

// Makes the rename itself durable; a folder that cannot be synced is no reason to fail.
void sync_folder(const std::filesystem::path& folder) {
    UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) {
        ::fsync(fd.get());
    }
}

}  // namespace

std::expected<std::string, Failure> read_text_file(const std::filesystem::path& path,
                                                   std::uint64_t max_bytes) {
    auto failed = [](int error_number) {
        return std::unexpected(local_file_failure(Failure::Kind::local_read, error_number));
    };
    // Without waiting: a FIFO or a device put in the file's place must not
    // block the window's thread.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        return failed(errno);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return failed(errno);
    }
    if (S_ISDIR(info.st_mode)) {
        return failed(EISDIR);
    }
    if (!S_ISREG(info.st_mode)) {
        return std::unexpected(Failure{Failure::Kind::local_read, "not a regular file"});
    }
    if (static_cast<std::uint64_t>(info.st_size) > max_bytes) {
        return failed(EFBIG);
    }
    // The file may still grow while it is read: never more than the cap.
    auto content = read_all(fd.get(), max_bytes + 1);
    if (!content) {
        return failed(content.error());
    }
    if (content->size() > max_bytes) {
        return failed(EFBIG);
    }
    if (utf8_fault(*content)) {
        return std::unexpected(
            Failure{Failure::Kind::local_read, "stream did not contain valid UTF-8"});
    }
    return std::move(*content);
}

std::expected<void, Failure> replace_file(const std::filesystem::path& path,
                                          std::string_view content) {
    auto failed = [](int error_number) {
        return std::unexpected(local_file_failure(Failure::Kind::local_write, error_number));
    };
    std::string pattern = path.string() + ".tmp.XXXXXX";
    // mkstemp creates the file with mode 0600 whatever the umask.
    UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd.valid()) {
        return failed(errno);
    }
    TemporaryName temporary(pattern);
    if (auto written = write_all(fd.get(), content); !written) {
        return failed(written.error());
    }
    if (::fsync(fd.get()) != 0) {
        return failed(errno);
    }
    if (int error_number = fd.close(); error_number != 0) {
        return failed(error_number);
    }
    if (::rename(temporary.path().c_str(), path.c_str()) != 0) {
        return failed(errno);
    }
    temporary.release();
    sync_folder(path.parent_path());
    return {};
}

}  // namespace orvane
