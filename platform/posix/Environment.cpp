// Environment variables through the C library.
#include "Environment.h"

#include <cstdio>
#include <cstdlib>

bool GetEnvironmentValue(const std::string& name, std::string& value)
{
    const char* text = std::getenv(name.c_str());
    if (!text)
        return false;
    value = text;
    return true;
}

void DebugOutput(const std::string& text)
{
    if (std::getenv("ORVANE_DEBUG"))
        std::fprintf(stderr, "%s\n", text.c_str());
}
