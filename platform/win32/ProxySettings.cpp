// Proxy settings from the user's Internet Settings key in the registry, read only.
#include "ProxySettings.h"

#include <windows.h>

#include <vector>

#include "InternetSettings.h"
#include "Utf16.h"

const char kUserInternetSettingsKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

namespace {

// A value's bytes: its size first, then the value into a zero-filled buffer of that size.
bool QueryBytes(HKEY key, const wchar_t* name, std::vector<unsigned char>& bytes)
{
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return false;
    bytes.assign(size + sizeof(wchar_t), 0);
    return RegQueryValueExW(key, name, nullptr, nullptr, bytes.data(), &size) == ERROR_SUCCESS;
}

// A text value up to its first zero character, as UTF-8.
bool QueryText(HKEY key, const wchar_t* name, std::string& text)
{
    std::vector<unsigned char> bytes;
    if (!QueryBytes(key, name, bytes))
        return false;
    const auto* chars = reinterpret_cast<const wchar_t*>(bytes.data());
    size_t length = 0;
    while ((length + 1) * sizeof(wchar_t) <= bytes.size() && chars[length] != 0)
        ++length;
    text = Utf16ToUtf8(std::wstring_view(chars, length));
    return true;
}

}  // namespace

ProxyValues ReadInternetSettings(const std::string& keyPath)
{
    ProxyValues values;
    HKEY key = nullptr;
    // Read access is all that is needed: the settings are the system's, never written here.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, Utf8ToUtf16(keyPath).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return values;
    std::vector<unsigned char> enable;
    if (QueryBytes(key, L"ProxyEnable", enable)) {
        values.enableFound = true;
        values.enabled = !enable.empty() && enable[0] != 0;
        if (values.enabled) {
            values.serverFound = QueryText(key, L"ProxyServer", values.server);
            values.overrideFound = values.serverFound && QueryText(key, L"ProxyOverride", values.overrideList);
        }
    }
    RegCloseKey(key);
    return values;
}

ProxyValues ReadProxyValues(const std::string&)
{
    return ReadInternetSettings(kUserInternetSettingsKey);
}
