// Files and folders of the host: the small set of operations the updater's file utilities build on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the file system says about one path.
struct PathInfo {
    bool isDirectory = false;
    bool isSymlink = false;   // only when asked not to follow links
    bool readOnly = false;    // no write permission bit set (decided so also for the superuser)
    unsigned mode = 0;        // permission bits
    std::uint64_t size = 0;
};

// Full path of the running program file; empty when it cannot be found.
std::string ExecutablePath();

// False when nothing exists by that name. With followLinks false a symbolic link
// is described itself (isSymlink) instead of its target.
bool QueryPath(const std::string& path, PathInfo& info, bool followLinks = true);

// Every name in a folder, "." and ".." included, in the order the system lists them.
// False when the folder cannot be read.
bool ReadDirectoryNames(const std::string& folder, std::vector<std::string>& names);

// Copies one file: permission bits and modification time come along, a symbolic link
// is copied as a link. With failIfExists an existing target is a failure; otherwise
// the target is replaced, unless it is read-only.
bool CopyFileEntry(const std::string& source, const std::string& target, bool failIfExists);

// Bytes the calling user may still write on the file system that holds path.
bool QueryFreeBytes(const std::string& path, std::uint64_t& bytes);

// Replaces the file's content all at once: the bytes go to a temporary file in the
// same folder, are flushed to the disk and the temporary file is renamed over the
// target, so a crash leaves either the old or the new content. A read-only target
// is left alone and false is returned. The target's permission bits are kept.
bool ReplaceFileAtomically(const std::string& path, const std::string& bytes);

// Deletes one file (a link itself, never what it points to); false when it could not.
bool RemoveFile(const std::string& path);

// The process's current folder; empty when it cannot be read.
std::string CurrentFolder();

// Makes folder the process's current folder; false when it cannot.
bool SetCurrentFolder(const std::string& folder);

// Renames the file from to the name to, replacing a file of that name; false when it
// cannot.
bool RenameReplacing(const std::string& from, const std::string& to);
