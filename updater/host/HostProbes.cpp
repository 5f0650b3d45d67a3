// Host probes: fixed system text, first adapter address, language, version file, proxy decision.
#include "HostProbes.h"

#include <cstdio>
#include <sstream>

#include "FileIO.h"
#include "Locale.h"

namespace {

constexpr std::size_t kProfileValueMax = 259;
constexpr std::size_t kProfileFileMax = 64 * 1024;

std::string TrimBlanks(const std::string& text)
{
    std::string::size_type begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return std::string();
    std::string::size_type end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

void GetOsVersionText(std::string& text)
{
    text = "Windows-5.1-Service Pack 3";
}

void AppendFirstAdapterAddress(const std::vector<AdapterRecord>& adapters, std::string& text)
{
    for (const AdapterRecord& adapter : adapters) {
        for (unsigned char byte : adapter.address) {
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02x", byte);
            text += digits;
        }
        if (!text.empty())
            break;
    }
}

void GetAdapterAddress(std::string& text)
{
    std::vector<AdapterRecord> adapters;
    if (ListAdapters(adapters))
        AppendFirstAdapterAddress(adapters, text);
}

const char* LanguageNameForLocale(const std::string& localeName)
{
    // language[_territory][.charset][@modifier]; only Chinese as used in the PRC counts.
    std::string::size_type end = localeName.find_first_of(".@");
    std::string base = localeName.substr(0, end);
    std::string::size_type sep = base.find_first_of("_-");
    if (sep != std::string::npos && EqualsIgnoringCase(base.substr(0, sep), "zh") &&
        EqualsIgnoringCase(base.substr(sep + 1), "CN"))
        return "CHINESE";
    return "ENGLISH";
}

void GetLanguageName(std::string& text)
{
    text += LanguageNameForLocale(MessagesLocaleName());
}

std::string ReadProfileString(const std::string& path, const std::string& section, const std::string& key)
{
    // The file lies outside the program's folder, where others may have put it: only a
    // plain file of ours that nobody else may change is read, and a pipe never holds
    // the start up.
    std::string text;
    if (!ReadPrivateFile(path, kProfileFileMax, text))
        return std::string();
    std::istringstream in(text);
    std::string line;
    bool first = true;
    bool seenSection = false;
    bool inSection = false;
    while (std::getline(in, line)) {
        if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
            line.erase(0, 3);
        first = false;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string trimmed = TrimBlanks(line);
        if (!trimmed.empty() && trimmed[0] == '[') {
            if (inSection)
                break;  // only the first matching section counts
            std::string::size_type close = trimmed.find(']');
            std::string name = TrimBlanks(trimmed.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            inSection = !seenSection && EqualsIgnoringCase(name, section);
            seenSection = seenSection || inSection;
            continue;
        }
        if (!inSection)
            continue;
        std::string::size_type equals = trimmed.find('=');
        std::string name = TrimBlanks(trimmed.substr(0, equals));
        if (!EqualsIgnoringCase(name, key))
            continue;
        if (equals == std::string::npos)
            return std::string();
        std::string value = TrimBlanks(trimmed.substr(equals + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (value.size() > kProfileValueMax)
            value.resize(kProfileValueMax);
        return value;
    }
    return std::string();
}

void ReadInstalledVersions(const std::string& path, std::string& interVersion, std::string& version)
{
    interVersion += ReadProfileString(path, "WinVersion", "PCInterVersNum");
    version += ReadProfileString(path, "WinVersion", "PCVersNum");
}

bool MatchesProxyOverride(const std::string& overrideList, const std::string& url)
{
    std::string::size_type lastSlash = url.rfind('/');
    std::string prefix = lastSlash == std::string::npos ? url : url.substr(0, lastSlash);
    std::string::size_type start = 0;
    for (;;) {
        std::string::size_type semicolon = overrideList.find(';', start);
        // The text after the last ";" is an entry too when there is any: the system's own
        // settings write the list without a final ";" ("a.example;b.example"), and its last
        // host must not be passed over. An empty rest is no entry (it would match everything).
        if (semicolon == std::string::npos && start >= overrideList.size())
            return false;
        std::string entry = overrideList.substr(start, semicolon == std::string::npos ? std::string::npos : semicolon - start);
        std::string pattern;
        if (!entry.empty() && entry[0] == '*')
            pattern = entry.substr(entry.rfind('*') + 1);
        else
            pattern = entry.substr(0, entry.find('*'));
        if (prefix.find(pattern) != std::string::npos)
            return true;
        if (semicolon == std::string::npos)
            return false;
        start = semicolon + 1;
    }
}

bool DecideProxy(const ProxyValues& values, std::string& proxy, bool& useProxy, const std::string& url)
{
    if (!values.enableFound)
        return false;
    useProxy = values.enabled;
    if (!useProxy) {
        proxy.clear();
        return true;
    }
    if (!values.serverFound)
        return false;
    proxy = values.server;
    if (!values.overrideFound)
        return false;
    if (!values.overrideList.empty() && !proxy.empty() && MatchesProxyOverride(values.overrideList, url))
        useProxy = false;
    return true;
}

bool ReadProxySettings(std::string& proxy, bool& useProxy, const std::string& url)
{
    return DecideProxy(ReadProxyValues(url), proxy, useProxy, url);
}
