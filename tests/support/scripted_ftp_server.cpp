/*
 * Runs a small FTP server on one background thread, so that a test can put a client in front of
 * chosen replies. The thread accepts a client, greets it, then takes one command line at a time,
 * records it, and answers from the script or else with a built-in reply. Uploaded bytes stay in
 * memory, where SIZE looks them up. The command log and the uploads are shared with the test's
 * thread under one mutex. Waits for a connection or a command are cut into short polls so that the
 * destructor's stop flag is noticed.
 */
#include "tests/support/scripted_ftp_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace orvane::testing {

namespace {

// Also roughly how long the destructor waits for an idle server, as stopping_ is looked at between
// polls.
constexpr int kPollStepMs = 50;

}  // namespace

int listen_on_loopback(std::uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed sin_port asks bind for a free port; getsockname then reads back which one it
    // gave.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("scripted server: cannot listen");
    }
    port = ntohs(address.sin_port);
    return fd;
}

ScriptedFtpServer::ScriptedFtpServer(Script script) : script_(std::move(script)) {
    // Listening starts before the thread does, so port() is valid and a client can connect as soon
    // as the constructor returns.
    listener_ = listen_on_loopback(port_);
    thread_ = std::thread([this] { serve(); });
}

ScriptedFtpServer::~ScriptedFtpServer() {
    // serve() loops until it sees this flag, so it must be set before the join; the listener is
    // closed once nothing polls it.
    stopping_ = true;
    thread_.join();
    ::close(listener_);
}

std::vector<std::string> ScriptedFtpServer::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

std::map<std::string, std::string> ScriptedFtpServer::stored() const {
    std::lock_guard lock(mutex_);
    return stored_;
}

int ScriptedFtpServer::connections() const {
    return connections_;
}

void ScriptedFtpServer::serve() {
    while (!stopping_) {
        pollfd entry{listener_, POLLIN, 0};
        if (::poll(&entry, 1, kPollStepMs) <= 0) {
            continue;
        }
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
            // Counted before the client is served, because serve_client picks the later greeting
            // when the count is above 1.
            ++connections_;
            serve_client(client);
            ::close(client);
        }
    }
}

bool ScriptedFtpServer::send_reply(int client, const std::string& text) {
    std::string line = text + "\r\n";
    // MSG_NOSIGNAL makes a send to a departed client fail instead of raising SIGPIPE in the test
    // process.
    return ::send(client, line.data(), line.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(line.size());
}

// `pending` carries bytes between calls: "USER a\r\nPASS b\r\n" received at once returns "USER a"
// and leaves "PASS b\r\n" for the next call. Nothing is returned when the client closes, recv
// fails or the server is stopping.
std::optional<std::string> ScriptedFtpServer::read_line(int client, std::string& pending) {
    for (;;) {
        auto end = pending.find("\r\n");
        if (end != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 2);
            return line;
        }
        if (stopping_) {
            return std::nullopt;
        }
        pollfd entry{client, POLLIN, 0};
        if (::poll(&entry, 1, kPollStepMs) <= 0) {
            continue;
        }
        char buffer[4096];
        ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return std::nullopt;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
    }
}

void ScriptedFtpServer::serve_client(int client) {
    const bool later = connections_ > 1 && script_.later_greeting;
    if (!send_reply(client, later ? *script_.later_greeting : script_.greeting)) {
        return;
    }
    std::string pending;
    int passive = -1;
    bool silent = false;
    while (auto line = read_line(client, pending)) {
        {
            std::lock_guard lock(mutex_);
            commands_.push_back(*line);
        }
        // Runs with the mutex released, so the callback may call commands() and finds this line
        // there.
        if (script_.on_command) {
            script_.on_command(*line);
        }
        // "STOR a b.txt" splits at the first space into "STOR" and "a b.txt"; "PASV" has no space
        // and leaves the argument empty.
        std::string verb = line->substr(0, line->find(' '));
        std::string argument = line->size() > verb.size() ? line->substr(verb.size() + 1) : "";
        if (verb == script_.silent_from) {
            silent = true;
        }
        // With drop_at 2 the first arrival is handled as usual and the second closes the
        // connection, even when the server is already silent.
        if (verb == script_.drop_on && ++drop_seen_ == script_.drop_at) {
            if (!script_.last_words.empty()) {
                send_reply(client, script_.last_words);
            }
            break;
        }
        if (silent) {
            continue;
        }
        // Scripted replies win over the built-in ones, so a scripted PASV opens no data port.
        if (auto scripted = script_.replies.find(verb); scripted != script_.replies.end()) {
            send_reply(client, scripted->second);
            continue;
        }
        if (verb == "USER") {
            send_reply(client, "331 Password please");
        } else if (verb == "PASS") {
            send_reply(client, "230 Logged in");
        } else if (verb == "TYPE") {
            send_reply(client, "200 Binary it is");
        } else if (verb == "CWD") {
            send_reply(client, "250 Directory changed");
        } else if (verb == "MKD") {
            send_reply(client, "257 Created");
        } else if (verb == "PASV") {
            if (passive >= 0) {
                ::close(passive);
            }
            std::uint16_t data_port = 0;
            passive = listen_on_loopback(data_port);
            // The port goes out as two decimal bytes: 50000 becomes 195,80, since 195 * 256 + 80 =
            // 50000.
            send_reply(client, "227 Entering Passive Mode (" + script_.passive_address + "," +
                                   std::to_string(data_port / 256) + "," +
                                   std::to_string(data_port % 256) + ").");
        } else if (verb == "STOR" && passive >= 0) {
            int data = -1;
            while (data < 0 && !stopping_) {
                pollfd entry{passive, POLLIN, 0};
                if (::poll(&entry, 1, kPollStepMs) > 0) {
                    data = ::accept4(passive, nullptr, nullptr, SOCK_CLOEXEC);
                }
            }
            ::close(passive);
            passive = -1;
            if (data < 0) {
                return;
            }
            send_reply(client, "150 Ok to send data");
            std::string bytes;
            char buffer[65536];
            ssize_t n;
            // The client marks the end of the file by closing the data connection.
            while ((n = ::recv(data, buffer, sizeof buffer, 0)) > 0) {
                bytes.append(buffer, static_cast<std::size_t>(n));
            }
            ::close(data);
            {
                std::lock_guard lock(mutex_);
                stored_[argument] = bytes;
            }
            // Sent after the bytes are stored, so a client that has seen 226 gets their size from
            // SIZE.
            send_reply(client, "226 Transfer complete");
        } else if (verb == "SIZE") {
            std::string size_reply;
            if (script_.size_reply) {
                size_reply = *script_.size_reply;
            } else {
                std::lock_guard lock(mutex_);
                auto found = stored_.find(argument);
                size_reply = found == stored_.end() ? "550 Could not get file size"
                                                    : "213 " + std::to_string(found->second.size());
            }
            send_reply(client, size_reply);
        } else if (verb == "QUIT") {
            send_reply(client, "221 Goodbye");
            break;
        } else {
            send_reply(client, "502 Command not implemented");
        }
    }
    if (passive >= 0) {
        ::close(passive);
    }
}

}  // namespace orvane::testing
