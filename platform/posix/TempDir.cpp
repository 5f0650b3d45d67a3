// Temporary directory from the environment (TMPDIR, else the user's cache folder), and the user's state folder.
#include "TempDir.h"

#include <cerrno>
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

// The user's home folder: $HOME when absolute, else the password database's entry.
std::string HomeFolder()
{
    std::string home = AbsoluteVariable("HOME");
    if (home.empty()) {
        if (const passwd* entry = getpwuid(geteuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/')
            home = entry->pw_dir;
    }
    return home;
}

// dir, made with its missing parents, each with access for the user only; false when one
// cannot be. A variable may well name a folder whose parents nobody has made yet.
bool MakeMissing(std::string dir)
{
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    struct stat st;
    if (dir.empty() || stat(dir.c_str(), &st) == 0)
        return true;
    const std::string::size_type slash = dir.rfind('/');
    if (slash != std::string::npos && slash > 0 && !MakeMissing(dir.substr(0, slash)))
        return false;
    return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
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
        const std::string home = HomeFolder();
        if (home.empty())
            return std::string();
        dir = WithSlash(home) + ".cache";
    }
    if (!MakeMissing(dir))
        return std::string();
    return WithSlash(dir);
}

std::string GetStateBaseFolder()
{
    std::string dir = AbsoluteVariable("XDG_STATE_HOME");
    if (dir.empty()) {
        const std::string home = HomeFolder();
        if (home.empty())
            return std::string();
        dir = WithSlash(home) + ".local/state";
    }
    if (!MakeMissing(dir))
        return std::string();
    return WithSlash(dir);
}
