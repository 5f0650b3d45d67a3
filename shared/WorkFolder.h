// The work folder under the temporary directory: when it may be used, and its removal.
#pragma once

#include <string>

enum class WorkFolderState {
    Missing,  // nothing at that path: it may be created with CreateWorkFolder
    Safe,     // a real folder of ours that only we can write to
    Unsafe,   // a file, a symbolic link, someone else's folder or one others can write to
};

// Looks at folder without following a symbolic link at its end.
WorkFolderState CheckWorkFolder(const std::wstring& folder);

// True only for WorkFolderState::Safe.
bool IsSafeWorkFolder(const std::wstring& folder);

// Creates the folder (one level) with access for the current user only; true when it
// was created and passes the check afterwards.
bool CreateWorkFolder(const std::wstring& folder);

// Removes a safe work folder with everything in it, read-only files included, without
// following symbolic links inside it. An unsafe folder is left alone (returns false).
// True when the folder is gone.
bool RemoveWorkFolder(const std::wstring& folder);
