#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvane::testing {

// A listening socket on 127.0.0.1 at a free port (written to `port`).
int listen_on_loopback(std::uint16_t& port);

// A small FTP server that answers from a script, for the replies a real
// server cannot be made to give (a 421 greeting, USER answered 230, no SIZE,
// a wrong SIZE, a malformed 227, a server that stops answering). Plain FTP on
// 127.0.0.1, one client at a time; it records every command line it receives.
class ScriptedFtpServer {
  public:
    struct Script {
        std::string greeting = "220 scripted server ready";
        // The greeting of every client after the first, when set.
        std::optional<std::string> later_greeting;
        // Replaces the normal answer of a command word ("SIZE" -> "502 Not implemented").
        // A reply may span lines ("230-Welcome\r\n230 Logged in").
        std::map<std::string, std::string> replies;
        // From this command word on the server reads but never answers again.
        std::string silent_from;
        // The address named in the 227 reply; the data port is a real one on 127.0.0.1.
        std::string passive_address = "127,0,0,1";
        // Answer to SIZE instead of the stored file's real size.
        std::optional<std::string> size_reply;
        // Sees each command line before it is answered.
        std::function<void(const std::string&)> on_command;
        // The server closes the control connection, unanswered, when this
        // command word arrives for the `drop_at`-th time (counted over every
        // client), then waits for the next client.
        std::string drop_on;
        int drop_at = 0;
        // When set, the reply the server sends just before it drops the
        // connection (vsftpd's "500 OOPS: child died" when its session
        // process is killed).
        std::string last_words;

        Script& greet(std::string text) {
            greeting = std::move(text);
            return *this;
        }
        Script& greet_later(std::string text) {
            later_greeting = std::move(text);
            return *this;
        }
        Script& reply(const std::string& verb, std::string text) {
            replies[verb] = std::move(text);
            return *this;
        }
        Script& silent(std::string verb) {
            silent_from = std::move(verb);
            return *this;
        }
        Script& passive(std::string address) {
            passive_address = std::move(address);
            return *this;
        }
        Script& size(std::string text) {
            size_reply = std::move(text);
            return *this;
        }
        Script& drop(std::string verb, int nth, std::string reply_first = {}) {
            drop_on = std::move(verb);
            drop_at = nth;
            last_words = std::move(reply_first);
            return *this;
        }
    };

    explicit ScriptedFtpServer(Script script);
    ~ScriptedFtpServer();
    ScriptedFtpServer(const ScriptedFtpServer&) = delete;
    ScriptedFtpServer& operator=(const ScriptedFtpServer&) = delete;

    std::uint16_t port() const { return port_; }
    // Every command line received, without its CR LF, in order.
    std::vector<std::string> commands() const;
    // STOR path -> bytes received on the data connection.
    std::map<std::string, std::string> stored() const;
    // Clients that have connected so far.
    int connections() const;

  private:
    void serve();
    void serve_client(int client);
    bool send_reply(int client, const std::string& text);
    std::optional<std::string> read_line(int client, std::string& pending);

    Script script_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> commands_;
    std::map<std::string, std::string> stored_;
    int drop_seen_ = 0;  // arrivals of script_.drop_on so far
    std::thread thread_;
};

}  // namespace orvane::testing
