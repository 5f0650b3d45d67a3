// Removal of folder trees through handles: each entry is opened once, as itself, held so nobody can rename it away, judged by that handle and deleted through it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// One entry as the listing of its folder describes it.
struct ListedEntry {
    std::wstring name;
    bool isLink = false;  // a reparse point: junction, symbolic link, mount point
};

// One entry as its own open handle describes it.
struct OpenedEntry {
    bool isFolder = false;
    bool isLink = false;
    bool readOnly = false;
};

// What the removal asks of the file system; tests put a stand-in tree in its place.
class IRemovalCalls {
public:
    virtual ~IRemovalCalls() = default;
    // Opens the entry at path as itself (a reparse point is not followed) to read and
    // change its attributes, list it and delete it, shared with readers and writers
    // only: while it is open nobody can rename or delete it, or anything above it.
    // Null when it cannot be opened.
    virtual HANDLE Open(const std::wstring& path) = 0;
    virtual bool Describe(HANDLE entry, OpenedEntry& facts) = 0;
    // The entries of the open folder, without "." and "..".
    virtual bool List(HANDLE folder, std::vector<ListedEntry>& entries) = 0;
    virtual bool ClearReadOnly(HANDLE entry) = 0;
    // Marks the open entry for deletion (a folder must be empty); it goes when closed.
    virtual bool MarkDeleted(HANDLE entry) = 0;
    virtual void Close(HANDLE entry) = 0;
};

// The system's own calls.
IRemovalCalls& SystemRemovalCalls();

// Removes every entry of the open folder (folderPath is its name, which the entries' paths
// are made from) except the one named keep (none when empty). True when all went.
bool EmptyOpenFolder(IRemovalCalls& calls, HANDLE folder, const std::wstring& folderPath, const std::wstring& keep);

// Removes the entry at path as it is when opened: a link itself and never what it leads
// to, a folder with everything in it. listedAsLink is what the listing of its folder said;
// an entry listed as a link that does not open as one is left alone (it changed since, or
// the system opened what the link leads to). True when it was removed.
bool RemoveEntryAt(IRemovalCalls& calls, const std::wstring& path, bool listedAsLink);
