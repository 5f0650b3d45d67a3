// Program start with posix_spawn: argument vector, working directory, exec failures reported.
#include "Process.h"
#include "Spawn.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string AbsolutePath(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char buf[4096];
    if (!getcwd(buf, sizeof buf))
        return path;
    std::string abs = buf;
    if (abs.back() != '/')
        abs.push_back('/');
    return abs + path;
}

// True when path is something exec can run: a regular file with an execute bit.
bool IsRunnable(const struct stat& st)
{
    return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

int Spawn(const std::string& file, const std::vector<std::string>& argv, const std::string& workDir,
          bool wait)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!workDir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    return SpawnProgram(file, argv, actions, wait);
}

}  // namespace

int StartProgram(const std::string& program, const std::vector<std::string>& args,
                 const std::string& workDir, bool wait)
{
    if (program.empty())
        return -1;
    std::string path = AbsolutePath(program);
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return -1;
    if (!IsRunnable(st))
        return -1;
    std::vector<std::string> argv;
    argv.push_back(path);
    argv.insert(argv.end(), args.begin(), args.end());
    return Spawn(path, argv, workDir, wait);
}

bool AllowOwnerToRun(const std::string& path)
{
    if (path.empty())
        return false;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
    if (ok && (st.st_mode & S_IXUSR) == 0)
        ok = fchmod(fd, (st.st_mode & 07777) | S_IXUSR) == 0;
    close(fd);
    return ok;
}

std::string ProgramFileName(const std::string& name)
{
    return name;
}
