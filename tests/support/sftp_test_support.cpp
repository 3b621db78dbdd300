/*
 * Gives the SFTP tests their surroundings: server settings, throwaway folders, upload
 * configurations and a way to find the server processes behind a connection. The settings are
 * loaded once and shared; accounts, paths and ports are looked up in them by key. Remote folders
 * are prepared through the local file system, so the servers must share it and the tests must be
 * allowed to change file ownership. The process search goes from this process's sockets through
 * the kernel's TCP table to socket inodes, then to the processes in /proc that hold them.
 * StoppedProcesses can freeze the processes found.
 */
#include "tests/support/sftp_test_support.hpp"

#include "tests/test_servers_env.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace orvane::testing {

namespace fs = std::filesystem;

const TestServers& TestServers::get() {
    // Loaded on the first call and kept until the process ends; the language makes this
    // initialisation happen once even when threads race to it.
    static const TestServers servers = [] {
        TestServers loaded;
        loaded.values_ = read_test_servers_env();
        return loaded;
    }();
    return servers;
}

std::string TestServers::value(const std::string& key) const {
    auto found = values_.find(key);
    if (found == values_.end()) {
        // ADD_FAILURE marks the test as failed but does not stop it, so callers go on with the
        // empty text.
        ADD_FAILURE() << key << " missing: run under ctest, which starts the test servers and "
                      << "sets ORVANE_TEST_SERVERS";
        return {};
    }
    return found->second;
}

std::uint16_t TestServers::port(const std::string& key) const {
    std::string text = value(key);
    // std::stoi throws on an empty text, so a missing key, already reported by value(), becomes
    // port 0.
    return text.empty() ? 0 : static_cast<std::uint16_t>(std::stoi(text));
}

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "orvane-test-XXXXXX").string();
    // mkdtemp replaces the six X in place, so the text must be writable and holds the real folder
    // name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

ScopedHome::ScopedHome() : ScopedHome(fs::path()) {}

// dir_ is declared before home_, so the temporary folder already exists when its path is copied
// here. An empty `home` selects that folder.
ScopedHome::ScopedHome(fs::path home) : home_(home.empty() ? dir_.path() : std::move(home)) {
    if (const char* old = std::getenv("HOME"); old != nullptr) {
        saved_ = old;
        // Tells a HOME that was set to an empty text from one that was not set at all, so the
        // destructor restores either exactly.
        had_home_ = true;
    }
    ::setenv("HOME", home_.c_str(), 1);
}

ScopedHome::~ScopedHome() {
    if (had_home_) {
        ::setenv("HOME", saved_.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
}

RemoteFolder::RemoteFolder(std::string_view label) {
    static std::atomic<int> counter{0};
    const fs::path home = TestServers::get().value("ORVANE_TEST_HOME");
    // The process id separates test processes running side by side and the counter separates
    // folders within one, as in "upload-4711-0" and "upload-4711-1". Only the name is chosen here;
    // create() makes the folder.
    path_ = home / fmt::format("{}-{}-{}", label, ::getpid(), counter++);
}

RemoteFolder::~RemoteFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

// `below` must be relative, because joining an absolute path would discard path_.
void RemoteFolder::create(const fs::path& below) const {
    const fs::path folder = below.empty() ? path_ : path_ / below;
    fs::create_directories(folder);
    const passwd* user = ::getpwnam(TestServers::get().value("ORVANE_TEST_USER").c_str());
    ASSERT_NE(user, nullptr);
    // Walks upwards so that new folders in between change owner too: for "a/b" it takes b, then a,
    // then path_ itself, and stops before the test user's home.
    for (fs::path at = folder; at != path_.parent_path(); at = at.parent_path()) {
        ASSERT_EQ(::chown(at.c_str(), user->pw_uid, user->pw_gid), 0) << at;
    }
}

void RemoteFolder::put(const fs::path& below, std::string_view contents) const {
    // Makes the parents first and gives them to the test user. For a plain "a.txt" the parent is
    // empty, which create() takes as the folder itself.
    create(below.parent_path());
    write_file(path_ / below, contents);
    const passwd* user = ::getpwnam(TestServers::get().value("ORVANE_TEST_USER").c_str());
    ASSERT_NE(user, nullptr);
    // The file was written by the test process, so it is handed over separately; create() changed
    // only folders.
    ASSERT_EQ(::chown((path_ / below).c_str(), user->pw_uid, user->pw_gid), 0);
}

std::string RemoteFolder::ftp_path() const {
    const fs::path home = TestServers::get().value("ORVANE_TEST_HOME");
    // With the home at /home/u, the folder /home/u/up-7-0 becomes "/up-7-0".
    return "/" + path_.lexically_relative(home).string();
}

void RecordingSink::emit(std::string_view event, std::string payload_json) noexcept {
    // Called before the lock is taken, so the callback may call events() without a deadlock. It
    // must not throw: emit is noexcept, and an escaping exception would end the process.
    if (on_emit) {
        on_emit(event);
    }
    std::lock_guard lock(mutex_);
    events_.push_back(RecordedEvent{std::string(event), std::move(payload_json)});
}

std::vector<RecordedEvent> RecordingSink::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

transfer::UploadConfig sftp_config(std::string remote_path, std::string local_path) {
    const TestServers& servers = TestServers::get();
    transfer::UploadConfig config;
    config.host = "127.0.0.1";
    config.username = servers.value("ORVANE_TEST_USER");
    config.password = servers.value("ORVANE_TEST_PASSWORD");
    // sshd's port; the overload taking an SftpServer replaces it.
    config.port = servers.port("ORVANE_TEST_SFTP_PORT");
    config.protocol = transfer::Protocol::sftp;
    config.remote_path = std::move(remote_path);
    config.local_path = std::move(local_path);
    // The test servers' keys are new to each test's fresh HOME.
    config.accept_new_host_key = true;
    // The single sequence of commands, file after file, unless a test asks
    // for more connections.
    config.connections = 1;
    return config;
}

const std::vector<SftpServer>& sftp_servers() {
    // Holds the names of the port settings, not the ports, so the list can be read without the
    // test servers' settings.
    static const std::vector<SftpServer> servers = {
        {"sshd", "ORVANE_TEST_SFTP_PORT", false},
        {"dropbear", "ORVANE_TEST_DROPBEAR_PORT", false},
        {"proftpd", "ORVANE_TEST_PROFTPD_SFTP_PORT", true},
    };
    return servers;
}

const SftpServer& sftp_server(const std::string& name) {
    for (const SftpServer& server : sftp_servers()) {
        if (server.name == name) {
            return server;
        }
    }
    // An unknown name fails the test, yet the reference must still refer to something, so the
    // first server stands in.
    ADD_FAILURE() << "no SFTP test server " << name;
    return sftp_servers().front();
}

transfer::UploadConfig sftp_config(const SftpServer& server, const RemoteFolder& remote,
                                   std::string local_path) {
    // A chrooted server shows the home as "/", so it gets the path below the home; the others get
    // the real path.
    transfer::UploadConfig config = sftp_config(
        server.chrooted ? remote.ftp_path() : remote.path().string(), std::move(local_path));
    config.port = TestServers::get().port(server.port_key);
    return config;
}

// A file that cannot be opened gives an empty text, just as an empty file does.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

// Standard error is not captured and the exit status is not reported; a command that cannot be
// started gives an empty text.
std::string command_output(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            out += buffer;
        }
        ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

std::string openssh_fingerprint(const fs::path& public_key_file) {
    // "256 SHA256:... comment (ED25519)"
    std::string line =
        command_output(fmt::format("ssh-keygen -l -E sha256 -f '{}'", public_key_file.string()));
    // Without a space, find returns npos and adding 1 wraps to 0, which the next line reports. For
    // "256 SHA256:ab me (ED25519)" the start is 4 and the next space is at 13, so 9 characters are
    // taken: "SHA256:ab".
    auto from = line.find(' ') + 1;
    EXPECT_NE(from, 0u) << "ssh-keygen printed no fingerprint for " << public_key_file;
    return line.substr(from, line.find(' ', from) - from);
}

void write_file(const fs::path& path, std::string_view contents) {
    // An output stream creates the file but not its folders.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

namespace {

// One line of the kernel's TCP table: addresses as "0100007F:1F90".
struct TcpEntry {
    std::string local;
    std::string peer;
    // Kept as text because it is compared with the number inside the "socket:[...]" links of
    // /proc.
    std::string inode;
};

// The table is read in pieces while connections come and go, so one reading
// may list a socket twice or leave it out: a caller looking for a socket
// reads again.
std::vector<TcpEntry> tcp_table() {
    std::vector<TcpEntry> entries;
    std::ifstream table("/proc/self/net/tcp");
    std::string line;
    std::getline(table, line);  // header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, state, queues, timer, retransmits, uid, timeout;
        TcpEntry entry;
        // The fields before the inode are read only to step over them; each queue or timer pair is
        // joined by a colon and so counts as one word.
        fields >> slot >> entry.local >> entry.peer >> state >> queues >> timer >> retransmits >>
            uid >> timeout >> entry.inode;
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::set<std::string> socket_inodes(const fs::path& fd_folder) {
    std::set<std::string> inodes;
    std::error_code error;
    // With the error_code, a folder that cannot be opened, such as that of a process that has just
    // ended, gives an empty set instead of an exception.
    for (const auto& entry : fs::directory_iterator(fd_folder, error)) {
        std::error_code link_error;
        std::string target = fs::read_symlink(entry.path(), link_error).string();
        if (!link_error && target.starts_with("socket:[")) {
            // "socket:[12345]" has 14 characters: skipping 8 and taking 14 - 9 = 5 leaves "12345",
            // without the closing bracket.
            inodes.insert(target.substr(8, target.size() - 9));
        }
    }
    return inodes;
}

// An IPv4 address and port as the kernel's TCP table writes them.
std::string table_address(const sockaddr_in& address) {
    return fmt::format("{:08X}:{:04X}", address.sin_addr.s_addr, ntohs(address.sin_port));
}

// This process's established connections to 127.0.0.1:port, asked of each
// socket itself rather than of the kernel's table: their local addresses,
// oldest socket first.
std::vector<std::string> own_connections_to(std::uint16_t port) {
    // The inode is a number here so that the sort below puts 999 before 1000; as text they would
    // come the other way round.
    std::vector<std::pair<unsigned long, std::string>> found;  // inode, local address
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
        std::error_code link_error;
        const std::string target = fs::read_symlink(entry.path(), link_error).string();
        if (link_error || !target.starts_with("socket:[")) {
            continue;
        }
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in peer{};
        sockaddr_in local{};
        socklen_t peer_size = sizeof peer;
        socklen_t local_size = sizeof local;
        tcp_info info{};
        socklen_t info_size = sizeof info;
        // A socket closed since the listing fails these calls and is left out.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 ||
            peer.sin_family != AF_INET || peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK) ||
            ntohs(peer.sin_port) != port ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
            ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &info_size) != 0 ||
            info.tcpi_state != TCP_ESTABLISHED) {
            continue;
        }
        // std::stoul stops at the closing bracket, so "12345]" reads as 12345.
        found.emplace_back(std::stoul(target.substr(8)), table_address(local));
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> locals;
    for (auto& [inode, local] : found) {
        locals.push_back(std::move(local));
    }
    return locals;
}

// The server processes holding the other end of this process's open
// connections to 127.0.0.1:port: of the newest one, or of every one.
std::vector<int> server_processes(std::uint16_t port, bool every_connection) {
    std::vector<std::string> clients = own_connections_to(port);
    if (clients.empty()) {
        return {};
    }
    if (!every_connection) {
        // The list is sorted oldest first, so erasing all but the last entry keeps the newest
        // connection.
        clients.erase(clients.begin(), clients.end() - 1);
    }
    // Must have the same form as table_address gives, as it is compared with the table's text.
    const std::string server = fmt::format("0100007F:{:04X}", port);
    // Both sets grow over the readings, so a socket listed twice does no harm. `served` holds the
    // client ends already matched and ends the loop early; after 20 readings the search goes on
    // with what was found.
    std::set<std::string> server_inodes;
    std::set<std::string> served;
    // Each server end is in the table; a reading that left one out is made again.
    for (int reading = 0; reading < 20 && served.size() < clients.size(); ++reading) {
        for (const TcpEntry& entry : tcp_table()) {
            // Seen from the server's socket the roles are swapped: its local address is the port
            // asked for, and its peer is our own local address.
            if (entry.local == server &&
                std::find(clients.begin(), clients.end(), entry.peer) != clients.end()) {
                server_inodes.insert(entry.inode);
                served.insert(entry.peer);
            }
        }
    }
    std::vector<int> pids;
    if (server_inodes.empty()) {
        return pids;
    }
    for (const auto& process : fs::directory_iterator("/proc")) {
        const std::string name = process.path().filename().string();
        // Process folders in /proc have names made of digits alone; the other entries are skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::set<std::string> held = socket_inodes(process.path() / "fd");
        // One shared inode is enough, so a parent and its forked child that both hold the socket
        // are both listed, each once.
        if (std::any_of(server_inodes.begin(), server_inodes.end(),
                        [&](const std::string& inode) { return held.contains(inode); })) {
            pids.push_back(std::stoi(name));
        }
    }
    return pids;
}

}  // namespace

std::vector<int> server_processes_of_connection(std::uint16_t port) {
    return server_processes(port, false);
}

std::vector<int> server_processes_of_every_connection(std::uint16_t port) {
    return server_processes(port, true);
}

StoppedProcesses::~StoppedProcesses() {
    for (int pid : pids_) {
        ::kill(pid, SIGCONT);
    }
}

void StoppedProcesses::stop(const std::vector<int>& pids) {
    for (int pid : pids) {
        // Only processes that took the signal are remembered, so empty() tells whether anything
        // was stopped, and the destructor continues just those.
        if (::kill(pid, SIGSTOP) == 0) {
            pids_.push_back(pid);
        }
    }
}

// `done` is asked before the clock is read, so it runs at least once even with a limit of zero.
// The wait can overrun the limit by one sleep and the time `done` itself takes.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

int open_connections_to(std::uint16_t port) {
    // A connection that the server has already closed is no longer in the established state and is
    // not counted.
    return static_cast<int>(own_connections_to(port).size());
}

transfer::SocketAddress socket_address(const std::string& literal, std::uint16_t port) {
    auto addresses = transfer::resolve_host(literal, port);
    // A name that resolves to several addresses is refused as well, because the caller needs
    // exactly one; the test then fails and goes on with a default address.
    if (!addresses || addresses->size() != 1) {
        ADD_FAILURE() << literal << " is not one address";
        return {};
    }
    return addresses->front();
}

}  // namespace orvane::testing
