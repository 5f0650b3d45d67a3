// RunProgram: folder of the program as working directory, parameters as one argument.
#include "RunProgram.h"

#include "Process.h"
#include "WideText.h"

int RunProgram(const std::wstring& program, const std::wstring& parameters, bool wait, int showMode)
{
    (void)showMode;
    if (program.empty())
        return -1;
    std::wstring folder;
    size_t cut = program.find_last_of(L"/\\");
    if (cut != std::wstring::npos)
        folder = program.substr(0, cut + 1);
    std::vector<std::string> args;
    if (!parameters.empty())
        args.push_back(WideToLocale(parameters));
    return StartProgram(WideToLocale(program), args, WideToLocale(folder), wait);
}
