// Folder checks, private folder creation and a removal that never follows reparse points.
#include "FileAttributes.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <memory>

#include "Utf16.h"

namespace {

constexpr DWORD kNoAttributes = INVALID_FILE_ATTRIBUTES;

DWORD AttributesOf(const std::wstring& path)
{
    return path.empty() ? kNoAttributes : GetFileAttributesW(path.c_str());
}

// The SID of the user this process runs as, in a buffer owned by the caller.
std::unique_ptr<unsigned char[]> CurrentUserSid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return nullptr;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::unique_ptr<unsigned char[]> buffer(size ? new unsigned char[size] : nullptr);
    bool ok = buffer && GetTokenInformation(token, TokenUser, buffer.get(), size, &size);
    CloseHandle(token);
    if (!ok)
        return nullptr;
    PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid;
    DWORD length = GetLengthSid(sid);
    std::unique_ptr<unsigned char[]> copy(new unsigned char[length]);
    if (!CopySid(length, copy.get(), sid))
        return nullptr;
    return copy;
}

// True when the object open as handle is owned by the current user.
bool OwnedByCurrentUser(HANDLE handle)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    auto user = CurrentUserSid();
    bool mine = owner && user && EqualSid(owner, user.get());
    LocalFree(descriptor);
    return mine;
}

void RemoveEntry(const std::wstring& path, DWORD attributes);

// Empties folder (a real folder, not a reparse point).
void EmptyFolder(const std::wstring& folder)
{
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        const wchar_t* name = data.cFileName;
        if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0)))
            continue;
        RemoveEntry(folder + L"\\" + name, data.dwFileAttributes);
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

// Removes one entry as it is: a reparse point (junction, symbolic link) is removed
// itself and never entered; a folder is emptied first; read-only is cleared first.
void RemoveEntry(const std::wstring& path, DWORD attributes)
{
    if (attributes & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            EmptyFolder(path);
        RemoveDirectoryW(path.c_str());
    } else {
        DeleteFileW(path.c_str());
    }
}

}  // namespace

PathKind GetPathKind(const std::string& path)
{
    DWORD attributes = AttributesOf(WidePath(path));
    if (attributes == kNoAttributes)
        return PathKind::Missing;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return PathKind::Link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return PathKind::Folder;
    if (attributes & FILE_ATTRIBUTE_DEVICE)
        return PathKind::Other;
    return PathKind::File;
}

bool IsPrivateFolder(const std::string& path)
{
    std::wstring wide = WidePath(path);
    DWORD attributes = AttributesOf(wide);
    if (attributes == kNoAttributes || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    // The owner is read from the folder itself, opened without following a reparse point,
    // and the kind is checked again on what was opened.
    HANDLE handle = CreateFileW(wide.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool ok = GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
              !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && OwnedByCurrentUser(handle);
    CloseHandle(handle);
    return ok;
}

bool CreateFolder(const std::string& path, unsigned mode)
{
    if (path.empty())
        return false;
    std::wstring wide = WidePath(path);
    if ((mode & 077) != 0)
        return CreateDirectoryW(wide.c_str(), nullptr) != 0;
    // A folder for the owner alone: full control for the current user, nothing inherited.
    auto user = CurrentUserSid();
    wchar_t* sidText = nullptr;
    if (!user || !ConvertSidToStringSidW(user.get(), &sidText))
        return false;
    std::wstring sddl = std::wstring(L"D:P(A;OICI;FA;;;") + sidText + L")";
    LocalFree(sidText);
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &security.lpSecurityDescriptor, nullptr))
        return false;
    bool ok = CreateDirectoryW(wide.c_str(), &security) != 0;
    LocalFree(security.lpSecurityDescriptor);
    return ok;
}

bool RemoveFolderTree(const std::string& path)
{
    if (path.empty())
        return false;
    std::wstring wide = WidePath(path);
    DWORD attributes = AttributesOf(wide);
    if (attributes == kNoAttributes)
        return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
    RemoveEntry(wide, attributes);
    return AttributesOf(wide) == kNoAttributes;
}
