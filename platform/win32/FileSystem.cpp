// Windows implementation of the file and folder operations, on wide paths.
#include "FileSystem.h"

#include <windows.h>

#include <atomic>
#include <vector>

#include "Utf16.h"

namespace {

// Permission bits as the portable code knows them, made up from the attributes.
unsigned ModeFrom(DWORD attributes)
{
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return 0755;
    return (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
}

bool IsReparsePoint(const std::wstring& path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A new, uniquely named file beside path; INVALID_HANDLE_VALUE on failure.
HANDLE CreateTempBeside(const std::wstring& path, std::wstring& tempPath)
{
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = path + L".tmp" + std::to_wstring(GetCurrentProcessId()) + L"." + std::to_wstring(counter++);
        HANDLE handle = CreateFileW(tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS)
            return handle;
    }
    return INVALID_HANDLE_VALUE;
}

bool WriteAll(HANDLE handle, const char* data, std::size_t size)
{
    while (size > 0) {
        DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        DWORD n = 0;
        if (!WriteFile(handle, data, chunk, &n, nullptr) || n == 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

}  // namespace

std::string ExecutablePath()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return std::string();
        if (n < buffer.size())
            return Utf16ToUtf8(std::wstring_view(buffer.data(), n));
        buffer.resize(buffer.size() * 2);
    }
}

bool QueryPath(const std::string& path, PathInfo& info, bool followLinks)
{
    if (path.empty())
        return false;
    std::wstring wide = WidePath(path);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data))
        return false;
    DWORD attributes = data.dwFileAttributes;
    std::uint64_t size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    info.isSymlink = false;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        if (!followLinks) {
            info.isSymlink = true;
        } else {
            // What the link leads to: opened through it.
            HANDLE handle = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            if (handle == INVALID_HANDLE_VALUE)
                return false;
            BY_HANDLE_FILE_INFORMATION target;
            bool ok = GetFileInformationByHandle(handle, &target);
            CloseHandle(handle);
            if (!ok)
                return false;
            attributes = target.dwFileAttributes;
            size = (static_cast<std::uint64_t>(target.nFileSizeHigh) << 32) | target.nFileSizeLow;
        }
    }
    info.isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.mode = ModeFrom(attributes);
    info.readOnly = !info.isDirectory && (attributes & FILE_ATTRIBUTE_READONLY);
    info.size = info.isDirectory ? 0 : size;
    return true;
}

bool ReadDirectoryNames(const std::string& folder, std::vector<std::string>& names)
{
    std::wstring pattern = WidePath(folder.empty() ? "." : folder);
    if (pattern.back() != L'/' && pattern.back() != L'\\')
        pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    do {
        names.push_back(Utf16ToUtf8(data.cFileName));
    } while (FindNextFileW(find, &data));
    bool complete = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(find);
    return complete;
}

bool CopyFileEntry(const std::string& source, const std::string& target, bool failIfExists)
{
    std::wstring from = WidePath(source);
    std::wstring to = WidePath(target);
    DWORD sourceAttributes = GetFileAttributesW(from.c_str());
    if (sourceAttributes == INVALID_FILE_ATTRIBUTES || (sourceAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    DWORD targetAttributes = GetFileAttributesW(to.c_str());
    if (targetAttributes != INVALID_FILE_ATTRIBUTES) {
        if (failIfExists || (targetAttributes & FILE_ATTRIBUTE_DIRECTORY))
            return false;
        if (targetAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            // A link in the way is replaced, never written through.
            if (!DeleteFileW(to.c_str()))
                return false;
        } else if (targetAttributes & FILE_ATTRIBUTE_READONLY) {
            return false;  // read-only targets are never replaced
        }
    }
    // A link is copied as a link; attributes and times come along.
    DWORD flags = (sourceAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? COPY_FILE_COPY_SYMLINK : 0;
    if (failIfExists)
        flags |= COPY_FILE_FAIL_IF_EXISTS;
    return CopyFileExW(from.c_str(), to.c_str(), nullptr, nullptr, nullptr, flags) != 0;
}

bool QueryFreeBytes(const std::string& path, std::uint64_t& bytes)
{
    ULARGE_INTEGER available;
    if (path.empty() || !GetDiskFreeSpaceExW(WidePath(path).c_str(), &available, nullptr, nullptr))
        return false;
    bytes = available.QuadPart;
    return true;
}

bool ReplaceFileAtomically(const std::string& path, const std::string& bytes)
{
    if (path.empty())
        return false;
    std::wstring target = WidePath(path);
    DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DEVICE)))
        return false;
    if (attributes != INVALID_FILE_ATTRIBUTES && IsReparsePoint(target))
        return false;
    std::wstring tempPath;
    HANDLE handle = CreateTempBeside(target, tempPath);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    bool ok = WriteAll(handle, bytes.data(), bytes.size()) && FlushFileBuffers(handle);
    if (!CloseHandle(handle))
        ok = false;
    if (ok)
        ok = MoveFileExW(tempPath.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!ok)
        DeleteFileW(tempPath.c_str());
    return ok;
}

bool SetCurrentFolder(const std::string& folder)
{
    return !folder.empty() && SetCurrentDirectoryW(WidePath(folder).c_str()) != 0;
}

std::string CurrentFolder()
{
    DWORD size = GetCurrentDirectoryW(0, nullptr);
    if (size == 0)
        return std::string();
    std::vector<wchar_t> buffer(size);
    DWORD n = GetCurrentDirectoryW(size, buffer.data());
    if (n == 0 || n >= size)
        return std::string();
    return Utf16ToUtf8(std::wstring_view(buffer.data(), n));
}


bool RemoveFile(const std::string& path)
{
    if (path.empty())
        return false;
    std::wstring wide = WidePath(path);
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    return DeleteFileW(wide.c_str()) != 0;
}

bool RenameReplacing(const std::string& from, const std::string& to)
{
    return !from.empty() && !to.empty() &&
           MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}
