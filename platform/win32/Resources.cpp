// Resources of the program's own module, compiled in from its .rc script.
#include "Resources.h"

#include <windows.h>

#include <string>

ResourceRegistration::ResourceRegistration(const char*, int, const unsigned char*, std::size_t)
{
    // Windows programs carry their resources in the module itself; nothing registers.
}

std::span<const unsigned char> FindResourceData(std::string_view type, int id)
{
    std::wstring wtype(type.begin(), type.end());
    HRSRC info = FindResourceW(nullptr, MAKEINTRESOURCEW(id), wtype.c_str());
    if (!info)
        return {};
    HGLOBAL handle = LoadResource(nullptr, info);
    DWORD size = SizeofResource(nullptr, info);
    const void* data = handle ? LockResource(handle) : nullptr;
    if (!data || size == 0)
        return {};
    return {static_cast<const unsigned char*>(data), size};
}
