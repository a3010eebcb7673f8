/*
 * Walks the system's interface address list once, grouping its entries by interface name into
 * adapters in first-seen order. Each adapter's hardware address comes from its link-layer entries,
 * and its text addresses come from its IPv4 and IPv6 entries.
 */
#include "os/NetworkAdapters.h"

#include <algorithm>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

namespace os
{
std::vector<NetworkAdapter> GetNetworkAdapters()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return {};
    std::vector<NetworkAdapter> adapters;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next)
    {
        if (!entry->ifa_name || (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        // getifaddrs gives one entry per address, so a name repeats; a linear search finds the
        // adapter already made, and an entry without an address still creates its adapter.
        auto adapter = std::find_if(adapters.begin(), adapters.end(),
            [&](const NetworkAdapter& known) { return known.name == entry->ifa_name; });
        if (adapter == adapters.end())
            adapter = adapters.insert(adapters.end(), NetworkAdapter{entry->ifa_name, {}, {}});
        if (!entry->ifa_addr)
            continue;
        char text[INET6_ADDRSTRLEN] = {};
        switch (entry->ifa_addr->sa_family)
        {
        case AF_PACKET:
        {
            const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
            // Copies at most 8 bytes, the size of sll_addr, even when sll_halen claims more.
            adapter->physicalAddress.assign(link->sll_addr, link->sll_addr + std::min<std::size_t>(link->sll_halen, 8));
            break;
        }
        case AF_INET:
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof(text));
            adapter->addresses.emplace_back(text);
            break;
        case AF_INET6:
            inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr, text, sizeof(text));
            adapter->addresses.emplace_back(text);
            break;
        default:
            break;
        }
    }
    freeifaddrs(list);
    return adapters;
}
}
