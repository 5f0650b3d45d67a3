// Stand-in for the updater in the launcher's tests: records its arguments and working folder.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

// Writes one line per argument, then "cwd=<folder>", into the file named by
// ORVANE_STANDIN_RECORD (renamed into place, so a reader never sees half a record).
int main(int argc, char** argv)
{
    const char* record = std::getenv("ORVANE_STANDIN_RECORD");
    if (!record)
        return 2;
    std::string text;
    for (int i = 0; i < argc; ++i)
        text += std::string("arg=") + argv[i] + "\n";
    char cwd[4096];
    text += std::string("cwd=") + (getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
    std::string tmp = std::string(record) + ".part";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f)
        return 3;
    std::fputs(text.c_str(), f);
    std::fclose(f);
    if (std::rename(tmp.c_str(), record) != 0)
        return 4;
    // Stays running, like an updater showing its window, until the pipe named by
    // ORVANE_STANDIN_WAIT is opened for writing and closed again.
    if (const char* wait = std::getenv("ORVANE_STANDIN_WAIT")) {
        FILE* pipe = std::fopen(wait, "r");
        if (pipe) {
            std::fgetc(pipe);
            std::fclose(pipe);
        }
    }
    return 0;
}
