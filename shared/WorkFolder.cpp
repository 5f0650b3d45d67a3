// Work-folder opening, checking, locking and filling on top of the platform's folder handles.
#include "WorkFolder.h"

#include <vector>

#include "FileSystem.h"

WorkFolderState OpenWorkFolder(const FolderHandle& temp, FolderHandle& work, FolderLock& lock)
{
    work.Close();
    lock.Release();
    if (!temp.IsOpen())
        return WorkFolderState::Missing;
    if (!work.OpenChild(temp, kWorkFolderName)) {
        // Nothing there yet (or a file or link, which the second open refuses as well).
        const bool made = temp.MakeFolderAt(kWorkFolderName, 0700);
        if (!work.OpenChild(temp, kWorkFolderName))
            return made ? WorkFolderState::Unsafe : WorkFolderState::Missing;
    }
    // From here on only the open folder counts, whatever its name points to later.
    if (!work.IsPrivate()) {
        work.Close();
        return WorkFolderState::Unsafe;
    }
    switch (lock.TryTake(work, kWorkLockName)) {
    case FolderLock::Result::Taken:
        return WorkFolderState::Ready;
    case FolderLock::Result::HeldElsewhere:
        work.Close();
        return WorkFolderState::Busy;
    case FolderLock::Result::Failed:
        break;
    }
    work.Close();
    return WorkFolderState::Unsafe;
}

bool ClearWorkFolder(const FolderHandle& work)
{
    const bool emptied = work.EmptyExcept(kWorkLockName);
    return work.SetMode(0700) && emptied;
}

namespace {

bool CopyLevel(const std::string& source, const FolderHandle& target, const std::string& relative)
{
    std::vector<std::string> names;
    const std::string folder = relative.empty() ? source : source + "/" + relative;
    if (!ReadDirectoryNames(folder, names))
        return false;
    bool ok = true;
    for (const std::string& name : names) {
        if (name == "." || name == ".." || (relative.empty() && name == kWorkLockName))
            continue;
        const std::string from = folder + "/" + name;
        const std::string to = relative.empty() ? name : relative + "/" + name;
        PathInfo info;
        if (!QueryPath(from, info, false)) {
            ok = false;
        } else if (info.isDirectory) {
            // Folders are made for us alone, like the work folder itself.
            ok = target.MakeFolderAt(to, 0700) && CopyLevel(source, target, to) && ok;
        } else {
            ok = target.CopyFileInto(from, to) && ok;
        }
    }
    return ok;
}

} // namespace

bool CopyTreeInto(const std::string& source, const FolderHandle& target)
{
    std::string root = source;
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return target.IsOpen() && !root.empty() && CopyLevel(root, target, "");
}
