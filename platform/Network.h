// Network adapters of the host and their hardware addresses.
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
