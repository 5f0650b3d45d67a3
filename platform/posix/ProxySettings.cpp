// Proxy settings from the environment (http_proxy, no_proxy).
#include "ProxySettings.h"

#include <cctype>

#include "Environment.h"

namespace {

// The lowercase variable first, as most programs read it.
bool ReadEither(const char* lower, const char* upper, std::string& value)
{
    return GetEnvironmentValue(lower, value) || GetEnvironmentValue(upper, value);
}

std::string TrimBlanks(const std::string& text)
{
    std::string::size_type begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return std::string();
    std::string::size_type end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

} // namespace
ProxyValues ReadProxyValues(const std::string& url)
{
    ProxyValues values;
    std::string server;
    // An https address goes through the https proxy, any other through the http proxy.
    std::string scheme = url.substr(0, 6);
    for (auto& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool https = scheme == "https:";
    values.enableFound = true;
    values.enabled = (https ? ReadEither("https_proxy", "HTTPS_PROXY", server)
                            : ReadEither("http_proxy", "HTTP_PROXY", server)) &&
                     !server.empty();
    if (values.enabled) {
        values.serverFound = true;
        values.server = server;
    }
    // A missing no_proxy is an empty override list: every address uses the proxy.
    values.overrideFound = true;
    std::string noProxy;
    if (ReadEither("no_proxy", "NO_PROXY", noProxy)) {
        // Every non-empty entry is ended by ";" so that each one is compared; an empty
        // entry would otherwise match every address.
        std::string::size_type start = 0;
        for (;;) {
            std::string::size_type comma = noProxy.find(',', start);
            std::string entry = TrimBlanks(noProxy.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (!entry.empty())
                values.overrideList += entry + ";";
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
    return values;
}
