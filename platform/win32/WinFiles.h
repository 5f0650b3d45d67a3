// Helpers shared by the Windows files of the platform layer (private to win32/).
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

class FolderHandle;

// Removes one entry as it is: a reparse point is removed itself and never entered, a
// folder is emptied first, read-only is cleared first.
void RemoveEntry(const std::wstring& path, DWORD attributes);

// The SID of the user this process runs as.
std::unique_ptr<unsigned char[]> CurrentUserSid();
// True when the object open as handle is owned by the current user and no other account
// than the owner, SYSTEM and the administrators may write to it (an object without an
// access list may be written by anyone).
bool IsPrivateObject(HANDLE handle);
// Gives the object open as handle (with WRITE_DAC) an access list for its owner alone.
bool MakeObjectPrivate(HANDLE handle);

// The wide path of relativePath ("/"-joined names) below folder, when every name is a
// plain name and every folder on the way is a real folder (no reparse point); empty
// otherwise.
std::wstring PathBelow(const FolderHandle& folder, const std::string& relativePath);

// Starts path with argv {path, args...} quoted for the C runtime's splitter, in workDir
// (none: the current folder). With inherit, that handle (made inheritable for the
// moment) goes to the program too. -1 when nothing started; with wait the exit code.
int LaunchProgram(const std::wstring& path, const std::wstring& argument0, const std::vector<std::string>& args,
                  const std::wstring& workDir, bool wait, HANDLE inherit);
