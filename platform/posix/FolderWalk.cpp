// Link-free walking and emptying below an open folder with the *at() calls.
#include "FolderWalk.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int OpenParentAt(int root, const std::string& relativePath, std::string& leaf)
{
    if (root < 0 || relativePath.empty())
        return -1;
    int current = openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string::size_type start = 0;
    while (current >= 0) {
        std::string::size_type slash = relativePath.find('/', start);
        std::string name = relativePath.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (name.empty() || name == "." || name == "..") {
            close(current);
            return -1;
        }
        if (slash == std::string::npos || slash + 1 == relativePath.size()) {
            // A trailing "/" names the same entry ("config/" is "config").
            leaf = name;
            return current;
        }
        int next = openat(current, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(current);
        current = next;
        start = slash + 1;
    }
    return -1;
}

bool EmptyFolderAt(int dirFd, const char* keep)
{
    // A descriptor of its own, so the listing position of dirFd is not touched.
    int listFd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return false;
    DIR* dir = fdopendir(listFd);
    if (!dir) {
        close(listFd);
        return false;
    }
    bool ok = true;
    while (dirent* ent = readdir(dir)) {
        const char* name = ent->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        if (keep && *keep && std::strcmp(name, keep) == 0)
            continue;
        struct stat st;
        if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = ok && errno == ENOENT;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            int sub = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                ok = false;
                continue;
            }
            // A folder without owner write/search permission cannot be emptied.
            if ((st.st_mode & 0700) != 0700)
                fchmod(sub, (st.st_mode | 0700) & 07777);
            bool emptied = EmptyFolderAt(sub, nullptr);
            close(sub);
            if (!emptied) {
                ok = false;
                continue;
            }
            if (unlinkat(dirFd, name, AT_REMOVEDIR) != 0 && errno != ENOENT)
                ok = false;
        } else if (unlinkat(dirFd, name, 0) != 0 && errno != ENOENT) {
            ok = false;
        }
    }
    closedir(dir);
    return ok;
}
