// Adapter list from the IP Helper's GetAdaptersInfo.
#include "Network.h"

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <cstdlib>

bool ListAdapters(std::vector<AdapterRecord>& adapters)
{
    // Room for one adapter first; a longer list reports the size it needs, asked once more.
    ULONG size = sizeof(IP_ADAPTER_INFO);
    auto* list = static_cast<IP_ADAPTER_INFO*>(std::malloc(size));
    if (!list)
        return false;
    DWORD rc = GetAdaptersInfo(list, &size);
    if (rc == ERROR_BUFFER_OVERFLOW) {
        std::free(list);
        list = static_cast<IP_ADAPTER_INFO*>(std::malloc(size));
        if (!list)
            return false;
        rc = GetAdaptersInfo(list, &size);
    }
    if (rc != ERROR_SUCCESS) {
        std::free(list);
        // No adapter at all is an empty list, not a failure.
        return rc == ERROR_NO_DATA;
    }
    for (IP_ADAPTER_INFO* it = list; it; it = it->Next) {
        if (it->Type == MIB_IF_TYPE_LOOPBACK)
            continue;
        AdapterRecord record;
        record.name = it->AdapterName;
        UINT length = it->AddressLength;
        if (length > sizeof(it->Address))
            length = sizeof(it->Address);
        record.address.assign(it->Address, it->Address + length);
        adapters.push_back(std::move(record));
    }
    std::free(list);
    return true;
}
