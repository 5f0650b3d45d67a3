// The test hooks on Windows: the stopping point waits until the named event
// "Local\OrvaneTestPause-<point>" is set (made here when missing); a library loaded by
// its bare name goes through the process's library search.
#include "TestPause.h"

#include <windows.h>

#include <string>

#include "Environment.h"
#include "Utf16.h"

void PauseForTest(const char* point)
{
    wchar_t wanted[128];
    DWORD n = GetEnvironmentVariableW(L"ORVANE_TEST_PAUSE", wanted, 128);
    if (!point || n == 0 || n >= 128 || Utf8ToUtf16(point) != std::wstring(wanted, n))
        return;
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, (L"Local\\OrvaneTestPause-" + std::wstring(wanted, n)).c_str());
    if (!event)
        return;
    WaitForSingleObject(event, INFINITE);
    CloseHandle(event);
}

void LoadLibraryForTest()
{
    std::string name;
    if (!GetEnvironmentValue("ORVANE_TEST_LOAD_LIBRARY", name) || name.empty())
        return;
    if (HMODULE library = LoadLibraryW(Utf8ToUtf16(name).c_str()))
        FreeLibrary(library);
}
