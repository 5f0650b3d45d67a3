// Program start with posix_spawn: argument vector, working directory, exec failures reported.
#include "Process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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
    std::vector<char*> av;
    for (const std::string& a : argv)
        av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    if (!workDir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    // The child starts with default signal handling and an empty signal mask, whatever
    // the starting program has set up for itself.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    // glibc's posix_spawn reports a failed chdir or exec as its result.
    int rc = posix_spawn(&pid, file.c_str(), &actions, &attr, av.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return -1;
    if (!wait)
        return 0;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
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
