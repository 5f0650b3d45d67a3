// Environment variables through the wide API; the debugger's channel is OutputDebugString.
#include "Environment.h"

#include <windows.h>

#include <cstdio>
#include <vector>

#include "Utf16.h"

bool GetEnvironmentValue(const std::string& name, std::string& value)
{
    std::wstring wname = Utf8ToUtf16(name);
    SetLastError(ERROR_SUCCESS);
    DWORD size = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (size == 0)
        return GetLastError() != ERROR_ENVVAR_NOT_FOUND && (value.clear(), true);
    std::vector<wchar_t> buffer(size);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), buffer.data(), size);
    if (n >= size)
        return false;
    value = Utf16ToUtf8(std::wstring_view(buffer.data(), n));
    return true;
}

void DebugOutput(const std::string& text)
{
    OutputDebugStringW(Utf8ToUtf16(text + "\n").c_str());
    std::string flag;
    if (GetEnvironmentValue("ORVANE_DEBUG", flag))
        std::fprintf(stderr, "%s\n", text.c_str());
}
