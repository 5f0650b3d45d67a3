// Folders, file kinds, ownership checks and tree removal on the local file system.
#pragma once

#include <string>

enum class PathKind { Missing, Folder, File, Link, Other };

// What path names, without following a symbolic link at its end.
PathKind GetPathKind(const std::string& path);

// True when path is a real folder (not a link to one) owned by the current user
// that neither group nor others may write to.
bool IsPrivateFolder(const std::string& path);

// Creates one folder level with the given permission bits (the umask may only remove
// bits). False when it could not be created, also when something exists there already.
bool CreateFolder(const std::string& path, unsigned mode);

// Removes path and everything below it, read-only files and folders included, without
// following any symbolic link: a link is removed itself, never what it points to.
// True when path is gone afterwards (also when it never existed).
bool RemoveFolderTree(const std::string& path);
