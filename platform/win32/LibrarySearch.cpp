// Library search on Windows: SetDefaultDllDirectories where the system has it, otherwise at least no current folder.
#include "LibrarySearch.h"

#include <windows.h>

void RestrictLibrarySearch(LibraryFolders folders)
{
    // Windows 7 and Vista have the call only with the update that brought it (KB2533623):
    // looked up rather than imported, so the program still starts without it.
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
    const auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
    DWORD flags = LOAD_LIBRARY_SEARCH_SYSTEM32;
    if (folders == LibraryFolders::SystemAndProgramFolder)
        flags |= LOAD_LIBRARY_SEARCH_APPLICATION_DIR;
    if (setDefault && setDefault(flags))
        return;
    // Without it the current folder at least leaves the search; the program's folder stays
    // (the system searches it first and offers no way to take it out).
    SetDllDirectoryW(L"");
}
