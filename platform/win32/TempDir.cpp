// The user's temporary directory as GetTempPath reports it.
#include "TempDir.h"

#include <windows.h>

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
