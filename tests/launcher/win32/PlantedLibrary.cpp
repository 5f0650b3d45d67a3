// A library planted beside a program under a system library's name: it records that it was loaded, into the file ORVANE_PLANTED_RECORD names.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    wchar_t record[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"ORVANE_PLANTED_RECORD", record, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return TRUE;
    HANDLE file = CreateFileW(record, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, "loaded\n", 7, &written, nullptr);
        CloseHandle(file);
    }
    return TRUE;
}
