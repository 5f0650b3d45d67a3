// Table of the resources linked into the program, filled by static registrations.
#include "Resources.h"

#include <string>
#include <vector>

namespace {

struct ResourceItem {
    std::string type;
    int id;
    const unsigned char* data;
    std::size_t size;
};

// Function-local so that registrations from other objects' static initialisers
// always find it constructed.
std::vector<ResourceItem>& Table()
{
    static std::vector<ResourceItem> table;
    return table;
}

}  // namespace

ResourceRegistration::ResourceRegistration(const char* type, int id, const unsigned char* data,
                                           std::size_t size)
{
    Table().push_back({type, id, data, size});
}

std::span<const unsigned char> FindResourceData(std::string_view type, int id)
{
    for (const ResourceItem& item : Table()) {
        if (item.id == id && item.type == type)
            return {item.data, item.size};
    }
    return {};
}
