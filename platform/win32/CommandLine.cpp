// Program arguments on Windows: the wide command line, split by the system and converted to UTF-8.
#include "CommandLine.h"

#include <windows.h>

#include <shellapi.h>

#include "Utf16.h"

std::vector<std::string> ProgramArguments(int, char**)
{
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return args;
    for (int i = 0; i < count; ++i)
        args.push_back(Utf16ToUtf8(wide[i]));
    LocalFree(wide);
    return args;
}
