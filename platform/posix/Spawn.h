// Starts a child program with posix_spawn (shared by the program start and the open-folder code).
#pragma once

#include <spawn.h>

#include <string>
#include <vector>

// Starts file with argv (argv[0] included) after the given file actions, which it destroys.
// The child gets an empty signal mask and default handling of SIGPIPE and SIGCHLD, whatever
// the starting program has set up for itself. −1 when it cannot start (glibc reports a
// failed chdir or exec as the spawn's result); 0 without waiting; otherwise the exit code,
// or 128 + the signal that ended it.
int SpawnProgram(const std::string& file, const std::vector<std::string>& argv,
                 posix_spawn_file_actions_t& actions, bool wait);
