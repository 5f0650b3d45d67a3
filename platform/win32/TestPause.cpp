// The test stopping point on Windows: the process waits until the named event
// "Local\OrvaneTestPause-<point>" is set (made here when missing).
#include "TestPause.h"

#include <windows.h>

#include <string>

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
