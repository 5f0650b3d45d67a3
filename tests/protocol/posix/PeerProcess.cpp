// POSIX half of the peers' processes: posix_spawn with a pipe for standard output, SIGTERM and waitpid to stop.
#include "Peers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

// Passed to posix_spawn so the child inherits this process's environment.
extern char** environ;

bool PeersAvailable(std::string*)
{
    return true;
}

std::string PeerPath(const std::string& path)
{
    return path;
}

std::string TlsHostName()
{
    return "127.0.0.1";
}

std::string SystemTrustMissing()
{
    return "";
}

bool ChildProcess::Spawn(const std::vector<std::string>& argv, const std::string& errPath)
{
    // Ends any earlier child and closes its pipe before m_id and m_out are replaced.
    Stop();
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the child; the dup2 onto descriptor 1 makes a copy
    // without that flag.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    // The child's standard error is appended to errPath, which is created if absent.
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be a usable path.
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end so that read sees end-of-file once the child exits.
    close(pipeFds[1]);
    m_out = pipeFds[0];
    m_exitCode = -1;
    if (rc != 0)
        return false;
    m_id = pid;
    return true;
}

std::string ChildProcess::ReadLine(int timeoutMs)
{
    std::string line;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Reads one byte per poll of up to 100 ms and drops the newline, so "ok\n" gives "ok"; on
    // timeout or end-of-file it returns the partial line.
    while (m_out >= 0 && std::chrono::steady_clock::now() < end) {
        pollfd p{m_out, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char c;
        if (read(m_out, &c, 1) != 1)
            break;
        if (c == '\n')
            return line;
        line += c;
    }
    return line;
}

bool ChildProcess::Running()
{
    if (m_id <= 0)
        return false;
    int status = 0;
    if (waitpid(static_cast<pid_t>(m_id), &status, WNOHANG) == 0)
        return true;
    // Reaped: the number may belong to another process from now on.
    m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    m_id = -1;
    return false;
}

int ChildProcess::Wait(int timeoutMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Returns -1 on timeout and leaves the child running.
    while (Running()) {
        if (std::chrono::steady_clock::now() >= end)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return m_exitCode;
}

bool ChildProcess::Signal(int sig)
{
    return m_id > 0 && kill(static_cast<pid_t>(m_id), sig) == 0;
}

void ChildProcess::Stop()
{
    if (m_id > 0) {
        kill(static_cast<pid_t>(m_id), SIGTERM);
        // Blocks until the child exits and does not record its exit code.
        waitpid(static_cast<pid_t>(m_id), nullptr, 0);
        m_id = -1;
    }
    if (m_out >= 0) {
        close(m_out);
        m_out = -1;
    }
}
