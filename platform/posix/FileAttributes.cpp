// Folder checks, creation and link-safe recursive removal with the *at() calls.
#include "FileAttributes.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FolderWalk.h"

PathKind GetPathKind(const std::string& path)
{
    struct stat st;
    if (path.empty() || lstat(path.c_str(), &st) != 0)
        return PathKind::Missing;
    if (S_ISLNK(st.st_mode))
        return PathKind::Link;
    if (S_ISDIR(st.st_mode))
        return PathKind::Folder;
    if (S_ISREG(st.st_mode))
        return PathKind::File;
    return PathKind::Other;
}

bool IsPrivateFolder(const std::string& path)
{
    struct stat st;
    if (path.empty() || lstat(path.c_str(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 022) == 0;
}

bool CreateFolder(const std::string& path, unsigned mode)
{
    return !path.empty() && mkdir(path.c_str(), mode) == 0;
}


bool RemoveFolderTree(const std::string& path)
{
    if (path.empty())
        return false;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return unlink(path.c_str()) == 0 || errno == ENOENT;
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    if ((st.st_mode & 0700) != 0700)
        fchmod(fd, (st.st_mode | 0700) & 07777);
    EmptyFolderAt(fd, nullptr);
    close(fd);
    return rmdir(path.c_str()) == 0 || errno == ENOENT;
}
