// Adapter list from getifaddrs (link-layer entries).
#include "Network.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>


bool ListAdapters(std::vector<AdapterRecord>& adapters)
{
    struct ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    for (struct ifaddrs* it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_PACKET)
            continue;
        if (it->ifa_flags & IFF_LOOPBACK)
            continue;
        const auto* link = reinterpret_cast<const struct sockaddr_ll*>(it->ifa_addr);
        AdapterRecord record;
        record.name = it->ifa_name ? it->ifa_name : "";
        std::size_t length = link->sll_halen;
        if (length > sizeof(link->sll_addr))
            length = sizeof(link->sll_addr);
        record.address.assign(link->sll_addr, link->sll_addr + length);
        adapters.push_back(std::move(record));
    }
    ::freeifaddrs(list);
    return true;
}
