// Stand-in for the updater in the launcher's tests: records its arguments and working folder.
#include <cstdio>
#include <string>

#include "CommandLine.h"
#include "Environment.h"
#include "FileIO.h"
#include "FileSystem.h"

// Writes one line per argument, then "cwd=<folder>", into the file named by
// ORVANE_STANDIN_RECORD (renamed into place, so a reader never sees half a record).
// Arguments, folder and record name are read as UTF-8 through the platform layer, so a
// folder named in any script comes through unchanged on every system.
int main(int argc, char** argv)
{
    std::string record;
    if (!GetEnvironmentValue("ORVANE_STANDIN_RECORD", record) || record.empty())
        return 2;
    std::string text;
    for (const std::string& arg : ProgramArguments(argc, argv))
        text += "arg=" + arg + "\n";
    const std::string cwd = CurrentFolder();
    text += "cwd=" + (cwd.empty() ? std::string("?") : cwd) + "\n";
    const std::string tmp = record + ".part";
    FILE* f = OpenFileStream(tmp, "wb");
    if (!f)
        return 3;
    std::fputs(text.c_str(), f);
    std::fclose(f);
    if (!RenameReplacing(tmp, record))
        return 4;
    // Stays running, like an updater showing its window, until the pipe named by
    // ORVANE_STANDIN_WAIT is opened for writing and closed again.
    std::string wait;
    if (GetEnvironmentValue("ORVANE_STANDIN_WAIT", wait) && !wait.empty()) {
        FILE* pipe = OpenFileStream(wait, "r");
        if (pipe) {
            std::fgetc(pipe);
            std::fclose(pipe);
        }
    }
    return 0;
}
