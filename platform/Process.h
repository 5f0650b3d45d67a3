// Starting other programs.
#pragma once

#include <string>
#include <vector>

// Starts program with the argument vector {program, args...} (no shell involved), in
// workDir when it is not empty (else in the current directory). Only a program is
// started: a folder, a document or a file without execute permission is never handed
// to the desktop's opener or to a shell.
// Returns -1 when nothing could be started (missing or not runnable program, failed
// exec, bad workDir).
// With wait: waits and returns the exit code (128 + signal number when killed);
// without: returns 0 once the program has been started.
int StartProgram(const std::string& program, const std::vector<std::string>& args,
                 const std::string& workDir, bool wait);

// File name of the program called name on this system: name itself on POSIX, name + ".exe"
// on Windows.
std::string ProgramFileName(const std::string& name);

// Lets the owner run the regular file at path: adds the owner's execute permission when
// it is missing (systems without such a permission only check the file). The file must
// belong to the calling user, and a symbolic link is never followed; the check and the
// change are made on one open handle. False when the file is not such a file.
bool AllowOwnerToRun(const std::string& path);
