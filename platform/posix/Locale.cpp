// The messages locale from the environment, in the order the C library consults it.
#include "Locale.h"

#include "Environment.h"

std::string MessagesLocaleName()
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        std::string value;
        if (GetEnvironmentValue(name, value) && !value.empty())
            return value;
    }
    return std::string();
}
