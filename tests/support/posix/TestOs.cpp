// POSIX half of the tests' OS helpers: lstat, chmod, symlink, setenv, posix_spawn, loopback sockets.
#include "TestOs.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>

extern char** environ;

TestFileStatus StatusOf(const std::string& path)
{
    TestFileStatus status;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return status;
    status.exists = true;
    status.isFolder = S_ISDIR(st.st_mode);
    status.isLink = S_ISLNK(st.st_mode);
    status.mode = st.st_mode & 07777;
    status.modified = st.st_mtime;
    status.accessed = st.st_atime;
    status.size = static_cast<std::uint64_t>(st.st_size);
    return status;
}

unsigned VisibleMode(unsigned mode, bool)
{
    return mode;
}

bool SetMode(const std::string& path, unsigned mode)
{
    return ::chmod(path.c_str(), mode) == 0;
}

bool MakeFolderLink(const std::string& target, const std::string& link)
{
    return ::symlink(target.c_str(), link.c_str()) == 0;
}

bool MakeFileLink(const std::string& target, const std::string& link)
{
    return ::symlink(target.c_str(), link.c_str()) == 0;
}

bool GiveToOtherUser(const std::string& path)
{
    return ::chown(path.c_str(), 65534, 65534) == 0;
}

bool StandInDesktopOpener(const std::string& folder, const std::string& record)
{
    const std::string opener = folder + "/xdg-open";
    const std::string script = "#!/bin/sh\necho \"$@\" >> '" + record + "'\n";
    FILE* out = std::fopen(opener.c_str(), "wb");
    if (!out)
        return false;
    const bool written = std::fwrite(script.data(), 1, script.size(), out) == script.size();
    if (std::fclose(out) != 0 || !written || ::chmod(opener.c_str(), 0755) != 0)
        return false;
    const char* path = std::getenv("PATH");
    return ::setenv("PATH", (folder + ":" + (path ? path : "")).c_str(), 1) == 0;
}

void SetEnvironment(const std::string& name, const std::optional<std::string>& value)
{
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

int RunAndWait(const std::vector<std::string>& argv, const std::vector<std::string>& environment)
{
    std::vector<std::string> env = environment;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& o : environment)
            replaced = replaced || o.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced)
            env.push_back(entry);
    }
    std::vector<char*> av, ev;
    std::vector<std::string> args = argv;
    for (auto& a : args)
        av.push_back(a.data());
    av.push_back(nullptr);
    for (auto& e : env)
        ev.push_back(e.data());
    ev.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, args[0].c_str(), nullptr, nullptr, av.data(), ev.data()) != 0)
        return -100;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0)
        return -101;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -200;
}

const char* TempFolderVariable()
{
    return "TMPDIR";
}

const char* StateFolderVariable()
{
    return "XDG_STATE_HOME";
}

std::string JoinPath(const std::string& folder, const std::string& name)
{
    return folder + "/" + name;
}

bool NarrowTextFollowsLocale()
{
    return true;
}

std::string RunningProgramPath()
{
    char buffer[4096];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    return n > 0 && static_cast<size_t>(n) < sizeof buffer ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

std::string StartedProgramPath(const std::string& path)
{
    return path;
}

std::string CanonicalFolder(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

std::optional<bool> RunWithFileSizeLimit(unsigned long bytes, const std::function<bool()>& body)
{
    pid_t child = ::fork();
    if (child < 0)
        return std::nullopt;
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {bytes, bytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(body() ? 1 : 0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return std::nullopt;
    return WEXITSTATUS(status) == 1;
}

TestSocket ListenOnLoopback(int& port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0)
            close(fd);
        port = 0;
        return kNoSocket;
    }
    port = ntohs(a.sin_port);
    return fd;
}

TestSocket ConnectToLoopback(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return kNoSocket;
}

bool WaitReadable(TestSocket s, int timeoutMs)
{
    pollfd p{static_cast<int>(s), POLLIN, 0};
    return poll(&p, 1, timeoutMs) > 0;
}

TestSocket AcceptConnection(TestSocket listener)
{
    const int fd = accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
    return fd < 0 ? kNoSocket : fd;
}

long ReceiveSome(TestSocket s, char* buffer, size_t size)
{
    return static_cast<long>(recv(static_cast<int>(s), buffer, size, 0));
}

bool SendAll(TestSocket s, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = send(static_cast<int>(s), data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void CloseSocket(TestSocket s)
{
    if (s != kNoSocket)
        close(static_cast<int>(s));
}

bool ProxyFromEnvironment()
{
    return true;
}
