// Removal of folder trees through handles: each entry is opened once, as itself, held so nobody can rename it away, judged by that handle and deleted through it.
#include "TreeRemoval.h"

namespace {

// Deeper trees are left as they are rather than risking the stack.
constexpr int kMaxDepth = 256;

class CSystemRemovalCalls final : public IRemovalCalls {
public:
    HANDLE Open(const std::wstring& path) override
    {
        // FILE_LIST_DIRECTORY is FILE_READ_DATA for a file: our own files allow it.
        HANDLE entry = CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | FILE_LIST_DIRECTORY,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (entry == INVALID_HANDLE_VALUE) {
            // A link may refuse the reading of data; it is deleted all the same.
            entry = CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        }
        return entry == INVALID_HANDLE_VALUE ? nullptr : entry;
    }

    bool Describe(HANDLE entry, OpenedEntry& facts) override
    {
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(entry, &info))
            return false;
        facts.isFolder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        facts.isLink = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        facts.readOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
        return true;
    }

    bool List(HANDLE folder, std::vector<ListedEntry>& entries) override
    {
        // The listing of the open folder itself, not of whatever its name leads to now.
        std::vector<unsigned char> space(64 * 1024);  // new[] aligns it for the records
        unsigned char* buffer = space.data();
        FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
        for (;;) {
            if (!GetFileInformationByHandleEx(folder, kind, buffer, static_cast<DWORD>(space.size())))
                return GetLastError() == ERROR_NO_MORE_FILES;
            kind = FileIdBothDirectoryInfo;
            std::size_t offset = 0;
            for (;;) {
                const auto* item = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + offset);
                std::wstring name(item->FileName, item->FileNameLength / sizeof(wchar_t));
                if (name != L"." && name != L"..")
                    entries.push_back({std::move(name), (item->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0});
                if (item->NextEntryOffset == 0)
                    break;
                offset += item->NextEntryOffset;
            }
        }
    }

    bool ClearReadOnly(HANDLE entry) override
    {
        FILE_BASIC_INFO basic;
        if (!GetFileInformationByHandleEx(entry, FileBasicInfo, &basic, sizeof basic))
            return false;
        // Only what may be set goes back (not the folder or reparse bits).
        basic.FileAttributes &= FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
        if (basic.FileAttributes == 0)
            basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        // Zero times are left as they are.
        basic.CreationTime.QuadPart = 0;
        basic.LastAccessTime.QuadPart = 0;
        basic.LastWriteTime.QuadPart = 0;
        basic.ChangeTime.QuadPart = 0;
        return SetFileInformationByHandle(entry, FileBasicInfo, &basic, sizeof basic) != FALSE;
    }

    bool MarkDeleted(HANDLE entry) override
    {
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        return SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
    }

    void Close(HANDLE entry) override { CloseHandle(entry); }
};

bool EmptyBelow(IRemovalCalls& calls, HANDLE folder, const std::wstring& folderPath, const std::wstring& keep, int depth);

bool RemoveBelow(IRemovalCalls& calls, const std::wstring& path, bool listedAsLink, int depth)
{
    HANDLE entry = calls.Open(path);
    if (!entry)
        return false;
    OpenedEntry facts;
    bool removed = calls.Describe(entry, facts);
    if (removed && !facts.isLink && listedAsLink) {
        // Listed as a link, opened as something else: it is not what was listed, or the
        // handle leads through the link. Neither is entered nor deleted.
        removed = false;
    } else if (removed) {
        if (facts.readOnly)
            calls.ClearReadOnly(entry);
        // A link goes itself; only a real folder is emptied, through the open handle, so
        // a name swapped for a link after the listing leads nowhere.
        if (facts.isFolder && !facts.isLink)
            removed = depth < kMaxDepth && EmptyBelow(calls, entry, path, std::wstring(), depth + 1);
        removed = removed && calls.MarkDeleted(entry);
    }
    calls.Close(entry);
    return removed;
}

bool EmptyBelow(IRemovalCalls& calls, HANDLE folder, const std::wstring& folderPath, const std::wstring& keep, int depth)
{
    std::vector<ListedEntry> entries;
    if (!calls.List(folder, entries))
        return false;
    std::wstring prefix = folderPath;
    while (!prefix.empty() && (prefix.back() == L'\\' || prefix.back() == L'/'))
        prefix.pop_back();
    prefix += L'\\';
    bool all = true;
    for (const ListedEntry& listed : entries) {
        if (!keep.empty() && listed.name == keep)
            continue;
        // The folder stays open meanwhile, so the path leads through it.
        if (!RemoveBelow(calls, prefix + listed.name, listed.isLink, depth))
            all = false;
    }
    return all;
}

} // namespace

IRemovalCalls& SystemRemovalCalls()
{
    static CSystemRemovalCalls calls;
    return calls;
}

bool EmptyOpenFolder(IRemovalCalls& calls, HANDLE folder, const std::wstring& folderPath, const std::wstring& keep)
{
    return folder && EmptyBelow(calls, folder, folderPath, keep, 0);
}

bool RemoveEntryAt(IRemovalCalls& calls, const std::wstring& path, bool listedAsLink)
{
    return !path.empty() && RemoveBelow(calls, path, listedAsLink, 0);
}
