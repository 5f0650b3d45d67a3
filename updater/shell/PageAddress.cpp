// Page addresses and the page language, worked out from the program folder and the user's locale.
#include "PageAddress.h"

#include <cstring>

namespace {

// Characters a file address carries as they are in its path part.
bool KeptInPath(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return c != 0 && std::strchr("!$&'()*+,-./:=@_~", c) != nullptr;
}

bool IsDriveLetter(const std::string& path)
{
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
}

} // namespace

std::string PageAddress(const std::string& moduleFolder, const std::string& route, AddressText text)
{
    const auto hash = route.find('#');
    std::string path = moduleFolder + "installer/" + route.substr(0, hash);
    const bool windows = IsDriveLetter(path) || path.rfind("\\\\", 0) == 0;
    if (windows) {
        for (char& c : path) {
            if (c == '\\')
                c = '/';
        }
    }
    // "C:/x" -> "file:///C:/x"; "//server/share/x" -> "file://server/share/x"; "/x" -> "file:///x".
    std::string address = "file://";
    if (windows && IsDriveLetter(path))
        address += '/';
    else if (windows)
        path.erase(0, 2);
    static const char hex[] = "0123456789ABCDEF";
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (KeptInPath(c) || (c >= 0x80 && text == AddressText::Literal)) {
            address += ch;
        } else {
            address += '%';
            address += hex[c >> 4];
            address += hex[c & 0x0F];
        }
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
