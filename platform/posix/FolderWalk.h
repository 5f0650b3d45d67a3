// Walks below an open folder one name at a time, never following a link (shared by the POSIX file and folder code).
#pragma once

#include <string>

// Opens the folder that holds the last name of relativePath below the open folder
// root and gives that last name in leaf. Every name on the way is opened without
// following a link; empty names, "." and ".." are refused. A new descriptor (to be
// closed by the caller), or -1.
int OpenParentAt(int root, const std::string& relativePath, std::string& leaf);

// Removes everything inside the open folder dirFd except the entry named keep (none
// when null or empty), read-only entries too, links themselves. dirFd stays open.
bool EmptyFolderAt(int dirFd, const char* keep);
