// The arguments the running program was started with, as UTF-8 text.
#pragma once

#include <string>
#include <vector>

// Argument 0 (the program as it was started) first, then the arguments, each UTF-8.
// POSIX: argv as given. Windows: the program's wide command line split by the system's
// rules (argv of a narrow main is in the ANSI code page there and loses characters);
// argc and argv are not used.
std::vector<std::string> ProgramArguments(int argc, char** argv);
