// Folder checks, private folder creation and a removal that never follows reparse points (TreeRemoval.h).
#include "FileAttributes.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <memory>

#include "TreeRemoval.h"
#include "Utf16.h"
#include "WinFiles.h"

namespace {

constexpr DWORD kNoAttributes = INVALID_FILE_ATTRIBUTES;

DWORD AttributesOf(const std::wstring& path)
{
    return path.empty() ? kNoAttributes : GetFileAttributesW(path.c_str());
}

}  // namespace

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

namespace {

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
    RemoveEntryAt(SystemRemovalCalls(), wide, (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0);
    return AttributesOf(wide) == kNoAttributes;
}

bool IsPrivateObject(HANDLE handle)
{
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                        nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    auto user = CurrentUserSid();
    bool ok = owner && user && EqualSid(owner, user.get()) && dacl;
    // Write access for anybody but the owner, SYSTEM and the administrators makes it shared.
    const DWORD writes = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD |
                         FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
    for (DWORD i = 0; ok && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace))
            continue;
        auto* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        PSID sid = &allowed->SidStart;
        if (!(allowed->Mask & writes) || EqualSid(sid, owner) || IsWellKnownSid(sid, WinLocalSystemSid) ||
            IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsWellKnownSid(sid, WinCreatorOwnerSid))
            continue;
        ok = false;
    }
    LocalFree(descriptor);
    return ok;
}

bool MakeObjectPrivate(HANDLE handle)
{
    auto user = CurrentUserSid();
    if (!user)
        return false;
    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = GENERIC_ALL;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(user.get());
    PACL acl = nullptr;
    if (SetEntriesInAclW(1, &access, nullptr, &acl) != ERROR_SUCCESS)
        return false;
    bool ok = SetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, acl, nullptr) == ERROR_SUCCESS;
    LocalFree(acl);
    return ok;
}
