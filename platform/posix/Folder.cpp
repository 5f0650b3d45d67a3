// FolderHandle and FolderLock on descriptors: O_NOFOLLOW opens, *at() calls, flock, spawning into an open folder.
#include "Folder.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FolderWalk.h"
#include "Spawn.h"


namespace {

int Fd(std::intptr_t native)
{
    return static_cast<int>(native);
}

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Copies the regular file open as in into the new file leaf of parent.
bool CopyOpenFile(int in, const struct stat& st, int parent, const std::string& leaf)
{
    int out = openat(parent, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0)
        return false;
    bool ok = true;
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!WriteAll(out, buffer, static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    if (ok && fchmod(out, st.st_mode & 0777) != 0)
        ok = false;
    if (ok) {
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        futimens(out, times);
    }
    if (close(out) != 0)
        ok = false;
    if (!ok)
        unlinkat(parent, leaf.c_str(), 0);
    return ok;
}

} // namespace

FolderHandle::~FolderHandle()
{
    Close();
}

bool FolderHandle::Open(const std::string& path)
{
    Close();
    if (path.empty())
        return false;
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    m_native = fd;
    m_path = path;
    while (m_path.size() > 1 && m_path.back() == '/')
        m_path.pop_back();
    return true;
}

bool FolderHandle::OpenChild(const FolderHandle& parent, const std::string& name)
{
    Close();
    if (!parent.IsOpen() || name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return false;
    int fd = openat(Fd(parent.m_native), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    m_native = fd;
    m_path = (parent.m_path == "/" ? "" : parent.m_path) + "/" + name;
    return true;
}

void FolderHandle::Close()
{
    if (m_native != -1)
        close(Fd(m_native));
    m_native = -1;
    m_path.clear();
}

bool FolderHandle::IsPrivate() const
{
    struct stat st;
    if (!IsOpen() || fstat(Fd(m_native), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 022) == 0;
}

bool FolderHandle::SetMode(unsigned mode) const
{
    return IsOpen() && fchmod(Fd(m_native), mode & 07777) == 0;
}

bool FolderHandle::Identity(FileIdentity& identity) const
{
    struct stat st;
    if (!IsOpen() || fstat(Fd(m_native), &st) != 0)
        return false;
    identity.device = static_cast<std::uint64_t>(st.st_dev);
    identity.object = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

bool FolderHandle::IsWithin(const FileIdentity& outer) const
{
    if (!IsOpen())
        return false;
    int current = openat(Fd(m_native), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Up through ".." until outer is met or the root (its own parent) is reached.
    for (int depth = 0; current >= 0 && depth < 4096; ++depth) {
        struct stat here, up;
        if (fstat(current, &here) != 0)
            break;
        if (static_cast<std::uint64_t>(here.st_dev) == outer.device &&
            static_cast<std::uint64_t>(here.st_ino) == outer.object) {
            close(current);
            return true;
        }
        int parent = openat(current, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(current);
        current = parent;
        if (current < 0 || fstat(current, &up) != 0)
            break;
        if (up.st_dev == here.st_dev && up.st_ino == here.st_ino)
            break;
    }
    if (current >= 0)
        close(current);
    return false;
}

bool FolderHandle::MakeFolderAt(const std::string& relativePath, unsigned mode) const
{
    std::string leaf;
    int parent = OpenParentAt(Fd(m_native), relativePath, leaf);
    if (parent < 0)
        return false;
    bool ok = mkdirat(parent, leaf.c_str(), mode) == 0;
    if (!ok && errno == EEXIST) {
        struct stat st;
        ok = fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    close(parent);
    return ok;
}

bool FolderHandle::EmptyExcept(const std::string& keep) const
{
    return IsOpen() && EmptyFolderAt(Fd(m_native), keep.c_str());
}

bool FolderHandle::CopyFileInto(const std::string& source, const std::string& relativePath) const
{
    std::string leaf;
    int parent = OpenParentAt(Fd(m_native), relativePath, leaf);
    if (parent < 0)
        return false;
    bool ok = false;
    struct stat st;
    if (lstat(source.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        std::string link(PATH_MAX, '\0');
        ssize_t n = readlink(source.c_str(), link.data(), link.size() - 1);
        if (n >= 0) {
            link.resize(static_cast<size_t>(n));
            ok = symlinkat(link.c_str(), parent, leaf.c_str()) == 0;
        }
    } else {
        int in = open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (in >= 0) {
            if (fstat(in, &st) == 0 && S_ISREG(st.st_mode))
                ok = CopyOpenFile(in, st, parent, leaf);
            close(in);
        }
    }
    close(parent);
    return ok;
}

int FolderHandle::StartProgram(const std::string& relativePath, const std::vector<std::string>& args, bool wait,
                               const FolderLock* lock) const
{
    if (!IsOpen() || relativePath.empty())
        return -1;
    std::vector<std::string> argv = {m_path + "/" + relativePath};
    argv.insert(argv.end(), args.begin(), args.end());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child moves into the open folder first, so the program below is looked up
    // there and not under whatever the folder's path names by now.
    posix_spawn_file_actions_addfchdir_np(&actions, Fd(m_native));
    // A descriptor duplicated onto itself loses its close-on-exec flag: the lock goes along.
    if (lock && lock->IsHeld())
        posix_spawn_file_actions_adddup2(&actions, static_cast<int>(lock->Native()), static_cast<int>(lock->Native()));
    return SpawnProgram("./" + relativePath, argv, actions, wait);
}

FolderLock::~FolderLock()
{
    Release();
}

FolderLock::Result FolderLock::TryTake(const FolderHandle& folder, const std::string& name)
{
    Release();
    if (!folder.IsOpen() || name.empty() || name.find('/') != std::string::npos)
        return Result::Failed;
    int fd = openat(static_cast<int>(folder.Native()), name.c_str(),
                    O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return Result::Failed;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return Result::Failed;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        close(fd);
        return held ? Result::HeldElsewhere : Result::Failed;
    }
    m_native = fd;
    return Result::Taken;
}

FolderLock::Result FolderLock::Adopt(const std::string& folderPath, const std::string& name)
{
    Release();
    std::string path = folderPath;
    if (!path.empty() && path.back() != '/')
        path.push_back('/');
    int fd = open((path + name).c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Result::Failed;
    struct stat mine;
    if (fstat(fd, &mine) != 0 || !S_ISREG(mine.st_mode)) {
        close(fd);
        return Result::Failed;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        m_native = fd;
        return Result::Taken;
    }
    // Held: by a descriptor this program was started with, or by another process.
    std::vector<int> candidates;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* ent = readdir(dir))
            if (ent->d_name[0] >= '0' && ent->d_name[0] <= '9')
                candidates.push_back(std::atoi(ent->d_name));
        closedir(dir);
    } else {
        for (int other = 3; other < 1024; ++other)
            candidates.push_back(other);
    }
    for (int other : candidates) {
        struct stat st;
        if (other < 3 || other == fd || fcntl(other, F_GETFD) < 0 || fstat(other, &st) != 0)
            continue;
        if (st.st_dev == mine.st_dev && st.st_ino == mine.st_ino) {
            fcntl(other, F_SETFD, FD_CLOEXEC);
            close(fd);
            m_native = other;
            return Result::Taken;
        }
    }
    close(fd);
    return Result::HeldElsewhere;
}

void FolderLock::Release()
{
    if (m_native != -1)
        close(static_cast<int>(m_native));
    m_native = -1;
}
