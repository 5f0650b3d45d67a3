// InputFile/OutputFile over Windows file handles (kept as C runtime descriptors): wide paths,
// positioned reads, no reparse points followed on creation, times set by handle.
#include "FileIO.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include "Folder.h"
#include "Utf16.h"
#include "WinFiles.h"

namespace {

HANDLE HandleOf(int fd)
{
    return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// Hands the handle over to a descriptor; -1 (and the handle closed) on failure.
int Adopt(HANDLE handle, int flags)
{
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (fd < 0)
        CloseHandle(handle);
    return fd;
}

}  // namespace

InputFile::~InputFile()
{
    Close();
}

bool InputFile::Open(const std::string& path)
{
    Close();
    HANDLE handle = CreateFileW(WidePath(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(handle);
        return false;
    }
    m_fd = Adopt(handle, _O_RDONLY);
    return m_fd >= 0;
}

void InputFile::Close()
{
    if (m_fd >= 0)
        _close(m_fd);
    m_fd = -1;
}

int64_t InputFile::Size() const
{
    LARGE_INTEGER size;
    if (m_fd < 0 || !GetFileSizeEx(HandleOf(m_fd), &size))
        return -1;
    return size.QuadPart;
}

long InputFile::ReadAt(uint64_t offset, void* buffer, size_t len) const
{
    if (m_fd < 0)
        return -1;
    HANDLE handle = HandleOf(m_fd);
    size_t done = 0;
    while (done < len) {
        uint64_t at = offset + done;
        OVERLAPPED position{};
        position.Offset = static_cast<DWORD>(at);
        position.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD chunk = len - done > 0x40000000 ? 0x40000000 : static_cast<DWORD>(len - done);
        DWORD n = 0;
        if (!ReadFile(handle, static_cast<char*>(buffer) + done, chunk, &n, &position)) {
            if (GetLastError() == ERROR_HANDLE_EOF)
                break;
            return -1;
        }
        if (n == 0)
            break;
        done += n;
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
    std::wstring wide = WidePath(path);
    // Without any write bit the new file is read-only; the handle may still write it.
    DWORD attributes = (mode & 0222) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
    const DWORD share = FILE_SHARE_READ;
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, share,
                                nullptr, CREATE_NEW, attributes | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
        // An existing name: only a plain file that is not read-only is truncated, and that
        // is checked on the handle opened, so a name changing hands in between is caught.
        handle = CreateFileW(wide.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, share,
                             nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return false;
        BY_HANDLE_FILE_INFORMATION info;
        FILE_BASIC_INFO basic{};
        bool ok = GetFileInformationByHandle(handle, &info) &&
                  !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                                             FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DEVICE)) &&
                  SetEndOfFile(handle);
        if (ok && attributes == FILE_ATTRIBUTE_READONLY) {
            basic.FileAttributes = (info.dwFileAttributes | FILE_ATTRIBUTE_READONLY) & ~FILE_ATTRIBUTE_NORMAL;
            ok = SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
        }
        if (!ok) {
            CloseHandle(handle);
            return false;
        }
    }
    m_fd = Adopt(handle, _O_WRONLY);
    return m_fd >= 0;
}

bool OutputFile::Write(const void* data, size_t len)
{
    if (m_fd < 0)
        return false;
    HANDLE handle = HandleOf(m_fd);
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        DWORD chunk = len > 0x40000000 ? 0x40000000 : static_cast<DWORD>(len);
        DWORD n = 0;
        if (!WriteFile(handle, p, chunk, &n, nullptr) || n == 0)
            return false;
        p += n;
        len -= n;
    }
    return true;
}

bool OutputFile::SetTimes(uint64_t accessTime, uint64_t modificationTime)
{
    if (m_fd < 0)
        return false;
    // Windows keeps file times in the same unit and epoch; a null pointer leaves a time alone.
    FILETIME access{static_cast<DWORD>(accessTime), static_cast<DWORD>(accessTime >> 32)};
    FILETIME modification{static_cast<DWORD>(modificationTime), static_cast<DWORD>(modificationTime >> 32)};
    return SetFileTime(HandleOf(m_fd), nullptr, accessTime ? &access : nullptr,
                       modificationTime ? &modification : nullptr) != 0;
}

bool OutputFile::Close()
{
    if (m_fd < 0)
        return true;
    bool ok = _close(m_fd) == 0;
    m_fd = -1;
    return ok;
}

FILE* OpenFileStream(const std::string& path, const char* mode)
{
    // The narrow C runtime calls take the ANSI code page: the wide one takes any name.
    return path.empty() ? nullptr : _wfopen(WidePath(path).c_str(), Utf8ToUtf16(mode).c_str());
}

bool InputFile::OpenAt(const FolderHandle& folder, const std::string& relativePath)
{
    Close();
    std::wstring path = PathBelow(folder, relativePath);
    if (path.empty())
        return false;
    // Others may read it meanwhile, but not change, rename or delete it: what was checked
    // through this handle stays what is used through it.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        CloseHandle(handle);
        return false;
    }
    m_fd = Adopt(handle, _O_RDONLY);
    return m_fd >= 0;
}

bool OutputFile::CreateAt(const FolderHandle& folder, const std::string& relativePath, unsigned mode)
{
    Close();
    std::wstring path = PathBelow(folder, relativePath);
    // Create refuses a reparse point at the name itself.
    return !path.empty() && Create(Utf16ToUtf8(path), mode);
}

bool ReadPrivateFile(const std::string& path, std::size_t maxBytes, std::string& bytes)
{
    HANDLE handle = CreateFileW(WidePath(path).c_str(), GENERIC_READ | READ_CONTROL,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    LARGE_INTEGER size;
    bool ok = GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
              !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsPrivateObject(handle) &&
              GetFileSizeEx(handle, &size) && static_cast<std::uint64_t>(size.QuadPart) <= maxBytes;
    if (ok) {
        std::string content(static_cast<size_t>(size.QuadPart), '\0');
        DWORD got = 0;
        ok = content.empty() || (ReadFile(handle, content.data(), static_cast<DWORD>(content.size()), &got, nullptr) &&
                                 got == content.size());
        if (ok)
            bytes = std::move(content);
    }
    CloseHandle(handle);
    return ok;
}
