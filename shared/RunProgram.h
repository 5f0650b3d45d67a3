// Starting a program from either deliverable (the updater from the launcher, an installer from the updater).
#pragma once

#include <string>

// Starts program with parameters passed as its one argument (none when empty), in the
// folder part of the program path (everything up to its last "/" or "\"). Returns -1 at
// once for an empty path and when the program cannot be started. Without wait: 0 once it
// runs. With wait: waits without a time limit and returns the program's exit code.
// showMode is accepted for the callers' sake and has no effect here.
int RunProgram(const std::wstring& program, const std::wstring& parameters, bool wait, int showMode);
