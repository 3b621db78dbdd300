#include "transfer/sftp_connect.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <fmt/format.h>
#include <cerrno>
#include <chrono>
#include <memory>

#include "common/os_error.hpp"

namespace orvane::transfer::sftp {

namespace {

constexpr std::chrono::milliseconds kConnectLimit{10'000};

constexpr const char* kTimedOut =
    "Connessione SFTP scaduta. Verifica che il server supporti SSH oppure usa FTP.";

struct AddrInfoFree {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddrInfoPtr = std::unique_ptr<addrinfo, AddrInfoFree>;

std::expected<AddrInfoPtr, std::string> resolve(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = fmt::format("{}", port);
    int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        std::string detail = rc == EAI_SYSTEM ? last_os_error_text() : gai_strerror(rc);
        return std::unexpected(
            fmt::format("Impossibile risolvere l'indirizzo: failed to lookup address "
                        "information: {}",
                        detail));
    }
    AddrInfoPtr owned(list);
    if (owned == nullptr) {
        return std::unexpected(std::string("Impossibile risolvere l'indirizzo del server"));
    }
    return owned;
}

std::string connect_failure(int error_number) {
    if (error_number == ETIMEDOUT) {
        return kTimedOut;
    }
    return fmt::format("Connessione fallita: {}", os_error_text(error_number));
}

// Waits until the non-blocking connect finishes or the deadline passes; 0 on
// success, else the error number (ETIMEDOUT when the deadline passed).
int await_connect(int fd) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + kConnectLimit;
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return ETIMEDOUT;
        }
        pollfd waiting{fd, POLLOUT, 0};
        int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (ready == 0) {
            return ETIMEDOUT;
        }
        int error_number = 0;
        socklen_t length = sizeof error_number;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error_number, &length) != 0) {
            return errno;
        }
        return error_number;
    }
}

}  // namespace

std::expected<UniqueSocket, std::string> connect_ssh_socket(const std::string& host,
                                                            std::uint16_t port) {
    auto addresses = resolve(host, port);
    if (!addresses) {
        return std::unexpected(addresses.error());
    }
    // Only the resolver's first answer is tried.
    const addrinfo& first = **addresses;
    UniqueSocket socket(
        ::socket(first.ai_family, first.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0) {
        return std::unexpected(connect_failure(errno));
    }
    if (::connect(socket.get(), first.ai_addr, first.ai_addrlen) != 0) {
        int error_number = errno == EINPROGRESS ? await_connect(socket.get()) : errno;
        if (error_number != 0) {
            return std::unexpected(connect_failure(error_number));
        }
    }
    int flags = fcntl(socket.get(), F_GETFL);
    if (flags < 0 || fcntl(socket.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return std::unexpected(connect_failure(errno));
    }
    return socket;
}

}  // namespace orvane::transfer::sftp
