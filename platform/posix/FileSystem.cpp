// POSIX implementation of the file and folder operations.
#include "FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string FolderOf(const std::string& path)
{
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// Creates a new, uniquely named file beside path, with the permission bits a new
// file gets (0666 less the umask); -1 on failure.
int OpenTempBeside(const std::string& path, std::string& tempPath)
{
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = path + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(counter++);
        int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

void SyncFolder(const std::string& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

std::string ExecutablePath()
{
    std::vector<char> buffer(PATH_MAX + 1);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return std::string();
        if (static_cast<std::size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<std::size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

bool QueryPath(const std::string& path, PathInfo& info, bool followLinks)
{
    struct stat st {};
    if (path.empty())
        return false;
    if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0)
        return false;
    info.isDirectory = S_ISDIR(st.st_mode);
    info.isSymlink = S_ISLNK(st.st_mode);
    info.mode = st.st_mode & 07777;
    info.readOnly = (st.st_mode & 0222) == 0;
    info.size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool ReadDirectoryNames(const std::string& folder, std::vector<std::string>& names)
{
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return false;
    errno = 0;
    while (struct dirent* entry = ::readdir(dir))
        names.emplace_back(entry->d_name);
    bool complete = errno == 0;
    ::closedir(dir);
    return complete;
}

bool CopyFileEntry(const std::string& source, const std::string& target, bool failIfExists)
{
    struct stat src {};
    if (::lstat(source.c_str(), &src) != 0)
        return false;
    struct stat dst {};
    bool targetExists = ::lstat(target.c_str(), &dst) == 0;
    if (targetExists && (failIfExists || S_ISDIR(dst.st_mode)))
        return false;
    if (targetExists && !S_ISLNK(dst.st_mode) && (dst.st_mode & 0222) == 0)
        return false;  // read-only targets are never replaced

    if (S_ISLNK(src.st_mode)) {
        std::vector<char> link(PATH_MAX + 1);
        ssize_t n = ::readlink(source.c_str(), link.data(), link.size() - 1);
        if (n < 0)
            return false;
        link[static_cast<std::size_t>(n)] = '\0';
        if (targetExists && ::unlink(target.c_str()) != 0)
            return false;
        return ::symlink(link.data(), target.c_str()) == 0;
    }
    if (!S_ISREG(src.st_mode))
        return false;

    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    std::string tempPath;
    int out = OpenTempBeside(target, tempPath);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (!WriteAll(out, buffer.data(), static_cast<std::size_t>(n))) {
            ok = false;
            break;
        }
    }
    ::close(in);
    if (ok && ::fchmod(out, src.st_mode & 07777) != 0)
        ok = false;
    if (ok) {
        struct timespec times[2] = {src.st_atim, src.st_mtim};
        ::futimens(out, times);
    }
    if (::close(out) != 0)
        ok = false;
    if (ok && ::rename(tempPath.c_str(), target.c_str()) != 0)
        ok = false;
    if (!ok)
        ::unlink(tempPath.c_str());
    return ok;
}

bool QueryFreeBytes(const std::string& path, std::uint64_t& bytes)
{
    struct statvfs st {};
    if (path.empty() || ::statvfs(path.c_str(), &st) != 0)
        return false;
    bytes = static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
    return true;
}

bool ReplaceFileAtomically(const std::string& path, const std::string& bytes)
{
    if (path.empty())
        return false;
    // Write through a symbolic link to the file it names, so the link stays.
    std::string target = path;
    char resolved[PATH_MAX];
    struct stat st {};
    bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists) {
        if (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0)
            return false;
        if (::realpath(path.c_str(), resolved))
            target = resolved;
    }

    std::string tempPath;
    int fd = OpenTempBeside(target, tempPath);
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, bytes.data(), bytes.size()) && (!exists || ::fchmod(fd, st.st_mode & 07777) == 0) &&
              ::fsync(fd) == 0;
    if (::close(fd) != 0)
        ok = false;
    if (ok && ::rename(tempPath.c_str(), target.c_str()) != 0)
        ok = false;
    if (!ok) {
        ::unlink(tempPath.c_str());
        return false;
    }
    SyncFolder(FolderOf(target));
    return true;
}

bool SetCurrentFolder(const std::string& folder)
{
    return !folder.empty() && ::chdir(folder.c_str()) == 0;
}

std::string CurrentFolder()
{
    std::vector<char> buffer(PATH_MAX + 1);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()))
            return std::string(buffer.data());
        if (errno != ERANGE)
            return std::string();
        buffer.resize(buffer.size() * 2);
    }
}


bool RemoveFile(const std::string& path)
{
    return !path.empty() && ::unlink(path.c_str()) == 0;
}

bool RenameReplacing(const std::string& from, const std::string& to)
{
    return !from.empty() && !to.empty() && ::rename(from.c_str(), to.c_str()) == 0;
}
