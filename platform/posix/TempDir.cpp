// Temporary directory from the environment: TMPDIR, else the user's cache folder.
#include "TempDir.h"

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string AbsoluteVariable(const char* name)
{
    const char* value = std::getenv(name);
    return (value && value[0] == '/') ? value : "";
}

std::string WithSlash(std::string dir)
{
    if (!dir.empty() && dir.back() != '/')
        dir.push_back('/');
    return dir;
}

} // namespace

std::string GetTempFolder()
{
    std::string dir = AbsoluteVariable("TMPDIR");
    if (!dir.empty())
        return WithSlash(dir);
    // Without TMPDIR the system's /tmp would be shared by every user; the cache folder is ours.
    dir = AbsoluteVariable("XDG_CACHE_HOME");
    if (dir.empty()) {
        std::string home = AbsoluteVariable("HOME");
        if (home.empty()) {
            if (const passwd* entry = getpwuid(geteuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/')
                home = entry->pw_dir;
        }
        if (home.empty())
            return std::string();
        dir = WithSlash(home) + ".cache";
    }
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 && mkdir(dir.c_str(), 0700) != 0)
        return std::string();
    return WithSlash(dir);
}
