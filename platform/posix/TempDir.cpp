// Temporary directory from the environment.
#include "TempDir.h"

#include <cstdlib>

std::string GetTempFolder()
{
    const char* env = std::getenv("TMPDIR");
    std::string dir = (env && env[0] == '/') ? env : "/tmp";
    if (dir.back() != '/')
        dir.push_back('/');
    return dir;
}
