// Work-folder checks on top of the platform's file-system calls.
#include "WorkFolder.h"

#include "FileAttributes.h"
#include "WideText.h"

WorkFolderState CheckWorkFolder(const std::wstring& folder)
{
    std::string path = WideToLocale(folder);
    PathKind kind = GetPathKind(path);
    if (kind == PathKind::Missing)
        return WorkFolderState::Missing;
    return IsPrivateFolder(path) ? WorkFolderState::Safe : WorkFolderState::Unsafe;
}

bool IsSafeWorkFolder(const std::wstring& folder)
{
    return CheckWorkFolder(folder) == WorkFolderState::Safe;
}

bool CreateWorkFolder(const std::wstring& folder)
{
    return CreateFolder(WideToLocale(folder), 0700) && IsSafeWorkFolder(folder);
}

bool RemoveWorkFolder(const std::wstring& folder)
{
    if (!IsSafeWorkFolder(folder))
        return false;
    return RemoveFolderTree(WideToLocale(folder));
}
