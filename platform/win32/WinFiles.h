// Helpers shared by the Windows files of the platform layer (private to win32/).
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <memory>
#include <string>
#include <vector>

class FolderHandle;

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

// The two system calls a program start goes through; tests put stand-ins in their place.
struct ProcessCalls {
    decltype(&CreateProcessW) createProcess = &CreateProcessW;
    decltype(&ShellExecuteExW) shellExecute = &ShellExecuteExW;
};

// Starts path with argv {path, args...} quoted for the C runtime's splitter, in workDir
// (none: the current folder). With inherit, that handle (made inheritable for the
// moment) goes to the program, and no other handle of this process does; without it the
// program inherits nothing. A program that needs administrator rights (its manifest asks
// for them, or the system takes it for an installer) cannot be started that way: it is
// started through the shell instead, which asks the user to allow it, unless a handle
// was to be handed over (the shell cannot hand one). -1 when nothing started (also when
// the user declined); with wait the exit code.
int LaunchProgram(const std::wstring& path, const std::wstring& argument0, const std::vector<std::string>& args,
                  const std::wstring& workDir, bool wait, HANDLE inherit, const ProcessCalls& calls = {});
