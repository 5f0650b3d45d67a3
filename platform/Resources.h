// Data embedded in the executable at link time, looked up by resource type and id.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

// The bytes of resource (type, id) of the running program; an empty span when the
// program carries no such resource. The data lives as long as the program.
std::span<const unsigned char> FindResourceData(std::string_view type, int id);

// Made by the generated source of orvane_embed_resource (cmake/Resources.cmake):
// one static instance per embedded file adds it to the table at start-up.
struct ResourceRegistration {
    ResourceRegistration(const char* type, int id, const unsigned char* data, std::size_t size);
};
