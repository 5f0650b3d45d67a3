// Windows folder handles: a folder is held open without delete sharing, so neither it nor
// the folders above it can be renamed or removed while it is open; names below it are
// opened without following reparse points. The work lock is a file opened without sharing.
#include "Folder.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstdlib>
#include <string>

#include "FileAttributes.h"
#include "FileSystem.h"
#include "TreeRemoval.h"
#include "Utf16.h"
#include "WinFiles.h"

namespace {

// The environment variable through which a started program learns the lock handle it got.
const wchar_t kLockVariable[] = L"ORVANE_WORK_LOCK";

HANDLE AsHandle(std::intptr_t native)
{
    return reinterpret_cast<HANDLE>(native);
}

HANDLE OpenFolderHandle(const std::wstring& path, bool followLinks)
{
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE handle = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL | WRITE_DAC,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        handle = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (!followLinks && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
        CloseHandle(handle);
        return nullptr;
    }
    return handle;
}

bool IdentityOf(HANDLE handle, FileIdentity& identity)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info))
        return false;
    identity.device = info.dwVolumeSerialNumber;
    identity.object = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

bool IsPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("\\:*?\"<>|") == std::string::npos;
}

}  // namespace

std::wstring PathBelow(const FolderHandle& folder, const std::string& relativePath)
{
    std::string relative = relativePath;
    while (!relative.empty() && relative.back() == '/')
        relative.pop_back();  // a folder entry's name ends with "/"
    if (!folder.IsOpen() || relative.empty())
        return std::wstring();
    std::wstring path = Utf8ToUtf16(folder.Path());
    while (!path.empty() && (path.back() == L'/' || path.back() == L'\\'))
        path.pop_back();
    size_t start = 0;
    for (;;) {
        size_t slash = relative.find('/', start);
        std::string name = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!IsPlainName(name))
            return std::wstring();
        path += L'\\';
        path += Utf8ToUtf16(name);
        if (slash == std::string::npos)
            return path;
        // A folder on the way must be a real one.
        DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return std::wstring();
        start = slash + 1;
    }
}

FolderHandle::~FolderHandle()
{
    Close();
}

bool FolderHandle::Open(const std::string& path)
{
    Close();
    if (path.empty())
        return false;
    HANDLE handle = OpenFolderHandle(WidePath(path), true);
    if (!handle)
        return false;
    m_native = reinterpret_cast<std::intptr_t>(handle);
    m_path = path;
    return true;
}

bool FolderHandle::OpenChild(const FolderHandle& parent, const std::string& name)
{
    Close();
    if (!parent.IsOpen() || !IsPlainName(name) || name.find('/') != std::string::npos)
        return false;
    std::wstring path = PathBelow(parent, name);
    HANDLE handle = path.empty() ? nullptr : OpenFolderHandle(path, false);
    if (!handle)
        return false;
    m_native = reinterpret_cast<std::intptr_t>(handle);
    m_path = Utf16ToUtf8(path);
    return true;
}

void FolderHandle::Close()
{
    if (m_native != -1)
        CloseHandle(AsHandle(m_native));
    m_native = -1;
    m_path.clear();
}

bool FolderHandle::IsPrivate() const
{
    return IsOpen() && IsPrivateObject(AsHandle(m_native));
}

bool FolderHandle::SetMode(unsigned mode) const
{
    if (!IsOpen())
        return false;
    // Windows keeps no permission bits: a mode for the owner alone is an access list for
    // the owner alone; any other mode leaves the inherited access as it is.
    if ((mode & 077) == 0)
        return MakeObjectPrivate(AsHandle(m_native));
    return true;
}

bool FolderHandle::Identity(FileIdentity& identity) const
{
    return IsOpen() && IdentityOf(AsHandle(m_native), identity);
}

bool FolderHandle::IsWithin(const FileIdentity& outer) const
{
    if (!IsOpen())
        return false;
    // The open folder and each folder above it, by name, up to the root of its drive.
    std::wstring path = Utf8ToUtf16(m_path);
    for (;;) {
        HANDLE handle = OpenFolderHandle(path, true);
        FileIdentity identity;
        bool same = handle && IdentityOf(handle, identity) && identity == outer;
        if (handle)
            CloseHandle(handle);
        if (same)
            return true;
        while (!path.empty() && (path.back() == L'/' || path.back() == L'\\'))
            path.pop_back();
        size_t cut = path.find_last_of(L"/\\");
        if (cut == std::wstring::npos || path.empty() || path.back() == L':')
            return false;
        path.resize(cut + 1);
        if (path.size() > 3 || (path.size() == 3 && path[1] != L':'))
            continue;
        // The drive's root itself ("C:\").
        handle = OpenFolderHandle(path, true);
        same = handle && IdentityOf(handle, identity) && identity == outer;
        if (handle)
            CloseHandle(handle);
        return same;
    }
}

bool FolderHandle::MakeFolderAt(const std::string& relativePath, unsigned mode) const
{
    std::wstring path = PathBelow(*this, relativePath);
    if (path.empty())
        return false;
    if (CreateFolder(Utf16ToUtf8(path), mode))
        return true;
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool FolderHandle::EmptyExcept(const std::string& keep) const
{
    // Listed through the open folder, each entry opened once and deleted through its handle.
    return IsOpen() && EmptyOpenFolder(SystemRemovalCalls(), AsHandle(m_native), Utf8ToUtf16(m_path), Utf8ToUtf16(keep));
}

bool FolderHandle::CopyFileInto(const std::string& source, const std::string& relativePath) const
{
    std::wstring path = PathBelow(*this, relativePath);
    return !path.empty() && CopyFileEntry(source, Utf16ToUtf8(path), true);
}

int FolderHandle::StartProgram(const std::string& relativePath, const std::vector<std::string>& args, bool wait,
                               const FolderLock* lock) const
{
    std::wstring program = PathBelow(*this, relativePath);
    if (program.empty())
        return -1;
    DWORD attributes = GetFileAttributesW(program.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return -1;
    HANDLE handed = (lock && lock->IsHeld()) ? AsHandle(lock->Native()) : nullptr;
    if (handed)
        SetEnvironmentVariableW(kLockVariable, std::to_wstring(reinterpret_cast<std::uintptr_t>(handed)).c_str());
    // Argument 0 is the program's full path in Windows form.
    wchar_t full[MAX_PATH * 2];
    DWORD n = GetFullPathNameW(program.c_str(), MAX_PATH * 2, full, nullptr);
    std::wstring argument0 = (n > 0 && n < MAX_PATH * 2) ? std::wstring(full, n) : program;
    int result = LaunchProgram(program, argument0, args, Utf8ToUtf16(m_path), wait, handed);
    if (handed)
        SetEnvironmentVariableW(kLockVariable, nullptr);
    return result;
}

FolderLock::~FolderLock()
{
    Release();
}

FolderLock::Result FolderLock::TryTake(const FolderHandle& folder, const std::string& name)
{
    Release();
    std::wstring path = PathBelow(folder, name);
    if (path.empty())
        return Result::Failed;
    // Opened without any sharing: while it is open, nobody else can open it.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_SHARING_VIOLATION ? Result::HeldElsewhere : Result::Failed;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        CloseHandle(handle);
        return Result::Failed;
    }
    m_native = reinterpret_cast<std::intptr_t>(handle);
    return Result::Taken;
}

FolderLock::Result FolderLock::Adopt(const std::string& folderPath, const std::string& name)
{
    Release();
    FolderHandle folder;
    if (!folder.Open(folderPath))
        return Result::Failed;
    std::wstring path = PathBelow(folder, name);
    if (path.empty())
        return Result::Failed;
    wchar_t value[32];
    DWORD n = GetEnvironmentVariableW(kLockVariable, value, 32);
    SetEnvironmentVariableW(kLockVariable, nullptr);  // programs started later get nothing
    if (n > 0 && n < 32) {
        HANDLE handed = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(value, nullptr, 10)));
        // Kept only when it is that very lock file.
        HANDLE probe = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        FileIdentity a, b;
        bool same = probe != INVALID_HANDLE_VALUE && IdentityOf(probe, a) && IdentityOf(handed, b) && a == b;
        if (probe != INVALID_HANDLE_VALUE)
            CloseHandle(probe);
        if (same) {
            SetHandleInformation(handed, HANDLE_FLAG_INHERIT, 0);
            m_native = reinterpret_cast<std::intptr_t>(handed);
            return Result::Taken;
        }
    }
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_SHARING_VIOLATION ? Result::HeldElsewhere : Result::Failed;
    m_native = reinterpret_cast<std::intptr_t>(handle);
    return Result::Taken;
}

void FolderLock::Release()
{
    if (m_native != -1)
        CloseHandle(AsHandle(m_native));
    m_native = -1;
}
