// Positioned reads from an existing file, and creation of output files with modes and times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

class FolderHandle;

// An existing file open for reading; others may read it at the same time.
class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    // The open file goes with the object: what was checked through one handle is used through it.
    InputFile(InputFile&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    InputFile& operator=(InputFile&& other) noexcept
    {
        if (this != &other) {
            Close();
            m_fd = other.m_fd;
            other.m_fd = -1;
        }
        return *this;
    }
    ~InputFile();

    bool Open(const std::string& path);
    // Opens the regular file relativePath below folder, following no link on the way or at
    // its end. On Windows nobody may write, rename or delete the file while it is open.
    bool OpenAt(const FolderHandle& folder, const std::string& relativePath);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    // Size in bytes, -1 on failure.
    int64_t Size() const;
    // Reads up to len bytes at offset; the count read (short only at the end of the
    // file), or -1 on failure.
    long ReadAt(uint64_t offset, void* buffer, size_t len) const;

private:
    int m_fd = -1;
};

// A file created (or truncated) for writing.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Creates path with the permission bits mode, or truncates the regular file there
    // and gives it mode. Fails, changing nothing, when path is a symbolic link, not a
    // regular file, or an existing file without any write permission bit (a read-only
    // file stays read-only even for a superuser).
    bool Create(const std::string& path, unsigned mode);
    // The same for the file relativePath below folder; no link is followed on the way
    // and the folders it lies in must exist.
    bool CreateAt(const FolderHandle& folder, const std::string& relativePath, unsigned mode);
    bool Write(const void* data, size_t len);
    // Sets access and modification time, given as 100-ns intervals since 1601-01-01 UTC;
    // 0 leaves that time unchanged.
    bool SetTimes(uint64_t accessTime, uint64_t modificationTime);
    // False when closing reported a write error.
    bool Close();

private:
    int m_fd = -1;
};

// A C stream on path (fopen's modes); the path is UTF-8 on every system. Null on failure.
FILE* OpenFileStream(const std::string& path, const char* mode);

// Reads the whole file at path when it is a regular file of the current user that
// nobody else may write to (decided from its permission bits: no write for group or
// others) and holds at most maxBytes. Opening never waits: a pipe or device is refused at once.
bool ReadPrivateFile(const std::string& path, std::size_t maxBytes, std::string& bytes);
