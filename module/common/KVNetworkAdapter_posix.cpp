/*
 * Walks the system's interface list and formats the first usable six-byte hardware address as
 * text.
 */
#include "KVNetworkAdapter.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>

#include <cstdio>
#include <memory>

namespace TQ {

std::string KVNetworkAdapter::SelectMacAddress() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return {};
    // Frees the list on every return below.
    std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
    for (const ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
        // An interface is listed once per address; only its AF_PACKET entry carries the hardware
        // address, and ifa_addr may be null.
        if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_PACKET)
            continue;
        if ((ifa->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(ifa->ifa_addr);
        if (ll->sll_halen != 6)
            continue;
        const unsigned char* a = ll->sll_addr;
        if ((a[0] | a[1] | a[2] | a[3] | a[4] | a[5]) == 0)
            continue;
        // Twelve hex digits, five dashes and the terminator: 12 + 5 + 1 = 18.
        char text[18];
        std::snprintf(text, sizeof(text), "%02X-%02X-%02X-%02X-%02X-%02X", a[0], a[1], a[2], a[3],
                      a[4], a[5]);
        return text;
    }
    return {};
}

}  // namespace TQ
