// Program arguments on POSIX: the bytes of argv as they are.
#include "CommandLine.h"

std::vector<std::string> ProgramArguments(int argc, char** argv)
{
    std::vector<std::string> args;
    for (int i = 0; i < argc && argv[i]; ++i)
        args.emplace_back(argv[i]);
    return args;
}
