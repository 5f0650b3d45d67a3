// Network facts of the host: adapter hardware addresses and the user's proxy settings.
#pragma once

#include <string>
#include <vector>

// One network adapter as the system lists it.
struct AdapterRecord {
    std::string name;
    std::vector<unsigned char> address;  // hardware address, empty when it has none
};

// Adapters in the system's order, loopback excluded. False when the list cannot be read.
bool ListAdapters(std::vector<AdapterRecord>& adapters);

// The user's three proxy values; each "found" flag tells whether the value exists.
struct ProxyValues {
    bool enableFound = false;
    bool enabled = false;
    bool serverFound = false;
    std::string server;
    bool overrideFound = false;
    std::string overrideList;  // entries each ended by ";"
};

// Reads the proxy values from the user's environment: enabled when http_proxy (or
// HTTP_PROXY) is non-empty, the server is its value, the override list is made of
// the comma-separated entries of no_proxy (or NO_PROXY).
ProxyValues ReadProxyValues();
