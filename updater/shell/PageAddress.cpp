// Page addresses and the page language, worked out from the program folder and the user's locale.
#include "PageAddress.h"

#include <glib.h>

std::string PageAddress(const std::string& moduleFolder, const std::string& route)
{
    const auto hash = route.find('#');
    const std::string path = moduleFolder + "installer/" + route.substr(0, hash);
    std::string address;
    if (gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr)) {
        address = uri;
        g_free(uri);
    } else {
        address = "file://" + path;
    }
    if (hash != std::string::npos)
        address += route.substr(hash);
    return address;
}

std::string AddressWithoutFragment(const std::string& address)
{
    return address.substr(0, address.find('#'));
}

std::string LanguageTagFromLocale(const std::string& locale)
{
    std::string name = locale.substr(0, locale.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX")
        return std::string();
    for (char& c : name) {
        if (c == '_')
            c = '-';
    }
    return name;
}
