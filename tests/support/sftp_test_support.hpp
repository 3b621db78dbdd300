#pragma once

// Shared pieces of the SFTP and remote-check tests: the real servers' data,
// temporary folders, a per-test HOME, a recording event sink.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/event_sink.hpp"
#include "transfer/net/socket.hpp"
#include "transfer/session/upload_config.hpp"

namespace orvane::testing {

// KEY=VALUE lines of the file named by ORVANE_TEST_SERVERS.
class TestServers {
  public:
    static const TestServers& get();
    // The value of `key`; an empty text (and a test failure) when it is missing.
    std::string value(const std::string& key) const;
    std::uint16_t port(const std::string& key) const;

  private:
    std::map<std::string, std::string> values_;
};

// A fresh folder below the system's temporary folder, removed with everything in it.
class TempDir {
  public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// HOME pointed at `home` (a fresh folder by default) for the object's lifetime.
class ScopedHome {
  public:
    ScopedHome();
    explicit ScopedHome(std::filesystem::path home);
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;
    ~ScopedHome();
    const std::filesystem::path& path() const { return home_; }
    std::filesystem::path known_hosts() const { return home_ / ".ssh" / "known_hosts"; }

  private:
    TempDir dir_;
    std::filesystem::path home_;
    std::string saved_;
    bool had_home_ = false;
};

// A folder of its own below the test user's home on the server machine,
// removed afterwards. Without a chroot, SFTP paths are real paths.
class RemoteFolder {
  public:
    explicit RemoteFolder(std::string_view label);
    RemoteFolder(const RemoteFolder&) = delete;
    RemoteFolder& operator=(const RemoteFolder&) = delete;
    ~RemoteFolder();
    const std::filesystem::path& path() const { return path_; }
    // The same folder as an FTP client of the chrooted FTP servers sees it.
    std::string ftp_path() const;
    // Creates the folder (and `below` inside it), owned by the test user.
    void create(const std::filesystem::path& below = {}) const;
    // Writes a file below the folder as the test user would have left it.
    void put(const std::filesystem::path& below, std::string_view contents) const;

  private:
    std::filesystem::path path_;
};

struct RecordedEvent {
    std::string name;
    std::string payload;
};

class RecordingSink : public EventSink {
  public:
    // Runs inside emit, before the event is recorded.
    std::function<void(std::string_view name)> on_emit;

    void emit(std::string_view event, std::string payload_json) noexcept override;
    std::vector<RecordedEvent> events() const;

  private:
    mutable std::mutex mutex_;
    std::vector<RecordedEvent> events_;
};

// The project's sshd, the test user; a host key new to the test's HOME is recorded.
transfer::UploadConfig sftp_config(std::string remote_path,
                                   std::string local_path = "/nonexistent");

// An SFTP server of the tests: OpenSSH's sshd; dropbear with OpenSSH's
// sftp-server, whose receive window (24,576 bytes) takes less than one write
// request; ProFTPD's mod_sftp, which shows the test user's home as "/".
struct SftpServer {
    std::string name;      // "sshd", "dropbear", "proftpd"
    std::string port_key;  // its port in servers.env
    bool chrooted = false;
    friend void PrintTo(const SftpServer& server, std::ostream* os) { *os << server.name; }
};
const std::vector<SftpServer>& sftp_servers();
// The server named `name` of sftp_servers().
const SftpServer& sftp_server(const std::string& name);

// sftp_config for `server`, `remote` named as that server shows it.
transfer::UploadConfig sftp_config(const SftpServer& server, const RemoteFolder& remote,
                                   std::string local_path = "/nonexistent");

std::string read_file(const std::filesystem::path& path);

// What a shell command prints on its standard output, the last line end removed.
std::string command_output(const std::string& command);

// OpenSSH's own fingerprint of a public key file (ssh-keygen): "SHA256:...".
std::string openssh_fingerprint(const std::filesystem::path& public_key_file);
void write_file(const std::filesystem::path& path, std::string_view contents);

// Waits until `done` holds, looking every 10 ms, at most `limit`; false when
// it never did.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Number of this process's established TCP connections to 127.0.0.1:port.
int open_connections_to(std::uint16_t port);

// The processes holding the server's end of this process's newest open
// connection to 127.0.0.1:port: the sshd children serving it.
std::vector<int> server_processes_of_connection(std::uint16_t port);
// The same for every open connection of this process to 127.0.0.1:port.
std::vector<int> server_processes_of_every_connection(std::uint16_t port);

// Processes stopped with SIGSTOP, continued again when the object goes away.
class StoppedProcesses {
  public:
    StoppedProcesses() = default;
    StoppedProcesses(const StoppedProcesses&) = delete;
    StoppedProcesses& operator=(const StoppedProcesses&) = delete;
    ~StoppedProcesses();
    void stop(const std::vector<int>& pids);
    bool empty() const { return pids_.empty(); }

  private:
    std::vector<int> pids_;
};

// The socket address of an IPv4 or IPv6 address literal and a port.
transfer::SocketAddress socket_address(const std::string& literal, std::uint16_t port);

}  // namespace orvane::testing
