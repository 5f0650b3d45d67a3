// The work folder under the user's temporary folder: opened once, checked on the open handle, locked, emptied and filled through it.
#pragma once

#include <string>

#include "Folder.h"

// Name of the work folder inside the temporary folder, and of its lock file.
constexpr char kWorkFolderName[] = "OrvaneUpdate";
constexpr char kWorkLockName[] = "OrvaneUpdate.lock";

enum class WorkFolderState {
    Ready,    // open, a real folder of ours that only we can write to, and locked by us
    Busy,     // ours, but its lock is held: an updater still runs from it
    Unsafe,   // a file, a symbolic link, someone else's folder or one others can write to
    Missing,  // it neither exists nor could be made
};

// Opens the work folder inside the open temporary folder without following a link,
// making it (mode 0700) when there is none, checks what was opened and takes its lock
// without waiting. Only a Ready folder is left open in work with lock held; nothing
// is changed in a folder that is not Ready.
WorkFolderState OpenWorkFolder(const FolderHandle& temp, FolderHandle& work, FolderLock& lock);

// Empties a Ready work folder except its lock file and gives it mode 0700.
bool ClearWorkFolder(const FolderHandle& work);

// Copies the tree below the folder source into the open folder target: folders,
// files and links (as links), with their permission bits; the lock file name of a
// work folder is left out. False when anything could not be copied.
bool CopyTreeInto(const std::string& source, const FolderHandle& target);
