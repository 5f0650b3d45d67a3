// Adapter list from getifaddrs (link-layer entries) and proxy values from the environment.
#include "Network.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include "Environment.h"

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

namespace {

// The lowercase variable first, as most programs read it.
bool ReadEither(const char* lower, const char* upper, std::string& value)
{
    return GetEnvironmentValue(lower, value) || GetEnvironmentValue(upper, value);
}

std::string Trim(const std::string& text)
{
    std::string::size_type begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return std::string();
    std::string::size_type end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

} // namespace

ProxyValues ReadProxyValues()
{
    ProxyValues values;
    std::string server;
    values.enableFound = true;
    values.enabled = ReadEither("http_proxy", "HTTP_PROXY", server) && !server.empty();
    if (values.enabled) {
        values.serverFound = true;
        values.server = server;
    }
    std::string noProxy;
    if (ReadEither("no_proxy", "NO_PROXY", noProxy)) {
        values.overrideFound = true;
        // Every non-empty entry is ended by ";" so that each one is compared.
        std::string::size_type start = 0;
        for (;;) {
            std::string::size_type comma = noProxy.find(',', start);
            std::string entry = Trim(noProxy.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (!entry.empty())
                values.overrideList += entry + ";";
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
    return values;
}
