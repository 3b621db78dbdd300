/*
 * Answers whether the machine has a network and whether a given server takes a connection. The two
 * answers are found independently: the first from the list of interfaces, the second by really
 * connecting and dropping the connection at once.
 */
#include "transfer/net/network_state.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "transfer/net/socket.hpp"

namespace orvane::transfer {

namespace {

// An IPv6 address usable beyond its own link (not fe80::/10).
bool routable_v6(const sockaddr* address) {
    // The cast holds for AF_INET6 addresses only, so the caller checks the family first.
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    return !IN6_IS_ADDR_LINKLOCAL(&v6->sin6_addr) && !IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
}

bool has_network_interface() {
    ifaddrs* list = nullptr;
    // A list that cannot be read counts as no network.
    if (::getifaddrs(&list) != 0) {
        return false;
    }
    bool found = false;
    for (const ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
        const unsigned flags = entry->ifa_flags;
        // An interface may be listed without an address, so the pointer is checked before its
        // family is read below. IFF_UP alone means enabled; IFF_RUNNING is asked for as well, so
        // that one without a working link does not count.
        if (entry->ifa_addr == nullptr || (flags & IFF_UP) == 0 || (flags & IFF_LOOPBACK) != 0 ||
            (flags & IFF_RUNNING) == 0) {
            continue;
        }
        const int family = entry->ifa_addr->sa_family;
        found = family == AF_INET || (family == AF_INET6 && routable_v6(entry->ifa_addr));
    }
    ::freeifaddrs(list);
    return found;
}

}  // namespace

NetworkState network_state(const std::string& host, std::uint16_t port,
                           std::chrono::milliseconds limit) {
    NetworkState state;
    state.has_network = has_network_interface();
    // Without a host server_reachable stays unset, which is different from false.
    if (!host.empty()) {
        state.server_reachable = connect_host(host, port, ConnectRules{.limit = limit}).has_value();
    }
    return state;
}

}  // namespace orvane::transfer
