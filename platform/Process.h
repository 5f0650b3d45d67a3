// Starting other programs.
#pragma once

#include <string>
#include <vector>

// Starts program with the argument vector {program, args...} (no shell involved), in
// workDir when it is not empty (else in the current directory). A folder or a file
// without execute permission is handed to "xdg-open" instead, when that is installed.
// Returns -1 when nothing could be started (missing program, failed exec, bad workDir).
// With wait: waits and returns the exit code (128 + signal number when killed);
// without: returns 0 once the program has been started.
int StartProgram(const std::string& program, const std::vector<std::string>& args,
                 const std::string& workDir, bool wait);

// File name of the program called name on this system: name itself on POSIX, name + ".exe"
// on Windows.
std::string ProgramFileName(const std::string& name);
