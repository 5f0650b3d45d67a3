// The user's temporary directory as GetTempPath reports it, and the user's local application data folder.
#include "TempDir.h"

#include <windows.h>
#include <shlobj.h>

#include "Environment.h"
#include "Utf16.h"

std::string GetTempFolder()
{
    wchar_t buffer[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    if (n == 0 || n > MAX_PATH)
        return std::string();
    std::string dir = Utf16ToUtf8(std::wstring_view(buffer, n));
    if (dir.back() != '\\' && dir.back() != '/')
        dir.push_back('\\');
    return dir;
}

std::string GetStateBaseFolder()
{
    // The variable first, as every program of the user's session sees it; the shell's
    // answer where it is missing.
    std::string dir;
    wchar_t buffer[MAX_PATH + 1];
    if (!GetEnvironmentValue("LOCALAPPDATA", dir) || dir.size() <= 2 || dir[1] != ':') {
        dir.clear();
        if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, buffer)))
            dir = Utf16ToUtf8(buffer);
    }
    if (dir.empty())
        return std::string();
    if (dir.back() != '\\' && dir.back() != '/')
        dir.push_back('\\');
    return dir;
}
