// InputFile/OutputFile over file descriptors: pread, O_NOFOLLOW creation, futimens.
#include "FileIO.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Folder.h"
#include "FolderWalk.h"

InputFile::~InputFile()
{
    Close();
}

bool InputFile::Open(const std::string& path)
{
    Close();
    m_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        return false;
    struct stat st;
    if (fstat(m_fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        Close();
        return false;
    }
    return true;
}

bool InputFile::OpenAt(const FolderHandle& folder, const std::string& relativePath)
{
    Close();
    std::string leaf;
    int parent = OpenParentAt(static_cast<int>(folder.Native()), relativePath, leaf);
    if (parent < 0)
        return false;
    m_fd = openat(parent, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    close(parent);
    struct stat st;
    if (m_fd >= 0 && (fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)))
        Close();
    return m_fd >= 0;
}

void InputFile::Close()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

int64_t InputFile::Size() const
{
    struct stat st;
    if (m_fd < 0 || fstat(m_fd, &st) != 0)
        return -1;
    return st.st_size;
}

long InputFile::ReadAt(uint64_t offset, void* buffer, size_t len) const
{
    if (m_fd < 0)
        return -1;
    size_t done = 0;
    while (done < len) {
        ssize_t n = pread(m_fd, static_cast<char*>(buffer) + done, len - done,
                          static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<long>(done);
}

OutputFile::~OutputFile()
{
    Close();
}

bool OutputFile::Create(const std::string& path, unsigned mode)
{
    Close();
    // The common case, a file that does not exist yet, costs one call.
    m_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (m_fd >= 0)
        return true;
    if (errno != EEXIST)
        return false;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0)
        return false;
    m_fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (m_fd < 0)
        return false;
    // Checked again on what was opened, in case the name changed hands in between.
    if (fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0 ||
        ftruncate(m_fd, 0) != 0 || fchmod(m_fd, mode) != 0) {
        close(m_fd);
        m_fd = -1;
        return false;
    }
    return true;
}

bool OutputFile::CreateAt(const FolderHandle& folder, const std::string& relativePath, unsigned mode)
{
    Close();
    std::string leaf;
    int parent = OpenParentAt(static_cast<int>(folder.Native()), relativePath, leaf);
    if (parent < 0)
        return false;
    m_fd = openat(parent, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (m_fd < 0 && errno == EEXIST) {
        struct stat st;
        if (fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            (st.st_mode & 0222) != 0) {
            m_fd = openat(parent, leaf.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
            if (m_fd >= 0 && (fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0 ||
                              ftruncate(m_fd, 0) != 0 || fchmod(m_fd, mode) != 0)) {
                close(m_fd);
                m_fd = -1;
            }
        }
    }
    close(parent);
    return m_fd >= 0;
}

bool OutputFile::Write(const void* data, size_t len)
{
    if (m_fd < 0)
        return false;
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        ssize_t n = write(m_fd, p, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

namespace {

timespec ToTimespec(uint64_t fileTime)
{
    timespec ts{};
    if (fileTime == 0) {
        ts.tv_nsec = UTIME_OMIT;
        return ts;
    }
    constexpr int64_t kEpochDiff = 11644473600LL;  // seconds from 1601-01-01 to 1970-01-01
    ts.tv_sec = static_cast<time_t>(static_cast<int64_t>(fileTime / 10000000) - kEpochDiff);
    ts.tv_nsec = static_cast<long>(fileTime % 10000000) * 100;
    return ts;
}

}  // namespace

bool OutputFile::SetTimes(uint64_t accessTime, uint64_t modificationTime)
{
    if (m_fd < 0)
        return false;
    timespec times[2] = {ToTimespec(accessTime), ToTimespec(modificationTime)};
    return futimens(m_fd, times) == 0;
}

bool OutputFile::Close()
{
    if (m_fd < 0)
        return true;
    bool ok = close(m_fd) == 0;
    m_fd = -1;
    return ok;
}

FILE* OpenFileStream(const std::string& path, const char* mode)
{
    return path.empty() ? nullptr : std::fopen(path.c_str(), mode);
}

bool ReadPrivateFile(const std::string& path, std::size_t maxBytes, std::string& bytes)
{
    bytes.clear();
    if (path.empty())
        return false;
    // O_NONBLOCK: opening a pipe that nobody writes to must not wait.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    // Group write counts even for the user's own group: whether anybody else belongs to
    // it cannot be told from here (on many systems every user's group is "users").
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 022) == 0 &&
              static_cast<std::uint64_t>(st.st_size) <= maxBytes;
    if (ok) {
        char buffer[16 * 1024];
        for (;;) {
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            bytes.append(buffer, static_cast<size_t>(n));
            if (bytes.size() > maxBytes) {
                ok = false;
                break;
            }
        }
    }
    close(fd);
    if (!ok)
        bytes.clear();
    return ok;
}
