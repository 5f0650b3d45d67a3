// Folders opened once and then worked in through the open handle, so a name that changes hands between a check and its use cannot redirect the work.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class FolderLock;

// What tells two file-system objects apart: equal for two names of one object.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t object = 0;
    bool operator==(const FileIdentity& other) const { return device == other.device && object == other.object; }
};

// One open folder. Relative paths given to its operations are made of names joined
// by "/"; every name on the way is opened without following a link, so nothing below
// the folder can lead out of it.
class FolderHandle {
public:
    FolderHandle() = default;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    ~FolderHandle();

    // Opens the folder at path; links on the way and at its end are followed (the
    // user's own temporary folder may well be a link). False when it is no folder.
    bool Open(const std::string& path);
    // Opens the folder name (one level) inside parent, refusing a link or anything
    // that is not a folder. False when there is none.
    bool OpenChild(const FolderHandle& parent, const std::string& name);
    bool IsOpen() const { return m_native != -1; }
    void Close();

    // The path the folder was opened by, for messages and program arguments only:
    // another object may carry that name by now.
    const std::string& Path() const { return m_path; }

    // True when the open folder belongs to the current user and neither group nor
    // others may write to it, decided from its permission bits.
    bool IsPrivate() const;
    // Gives the open folder exactly these permission bits.
    bool SetMode(unsigned mode) const;
    // The identity of the open folder.
    bool Identity(FileIdentity& identity) const;
    // True when the open folder is the folder outer or lies anywhere below it.
    bool IsWithin(const FileIdentity& outer) const;

    // Creates the folder relativePath below this folder (its parent must exist) with
    // the permission bits mode. True when it was made or a real folder is there already.
    bool MakeFolderAt(const std::string& relativePath, unsigned mode) const;
    // Removes everything inside the folder except the entry named keep (none when
    // empty): read-only files and folders too, links themselves and never what they
    // point to. True when nothing else is left.
    bool EmptyExcept(const std::string& keep) const;
    // Copies the file at source (a link is copied as a link) to the new entry
    // relativePath below this folder, with its permission bits and modification time.
    // Fails when relativePath exists already.
    bool CopyFileInto(const std::string& source, const std::string& relativePath) const;

    // Starts the program file relativePath below this folder with the arguments args
    // (no shell), in this folder as its working folder; argument 0 is Path() + "/" +
    // relativePath (on Windows that path in its full Windows form). The program is the
    // one inside this open folder, whatever its path names by then. With lock, the
    // started program holds that lock too until it ends or hands it on (see
    // FolderLock::Adopt; on Windows the lock's handle is inherited and named to the
    // program in ORVANE_WORK_LOCK). Returns -1 when nothing could be
    // started; with wait the exit code, without 0 once it runs.
    int StartProgram(const std::string& relativePath, const std::vector<std::string>& args, bool wait,
                     const FolderLock* lock) const;

    // The system's handle (a file descriptor, or a HANDLE on Windows); -1 when closed.
    std::intptr_t Native() const { return m_native; }

private:
    std::intptr_t m_native = -1;
    std::string m_path;
};

// An exclusive lock on a file inside a folder, held until it is released or the
// process (and every program it was handed to) has ended. Nobody waits for it.
class FolderLock {
public:
    enum class Result { Taken, HeldElsewhere, Failed };

    FolderLock() = default;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

    // Takes the lock on the file name in folder, creating it (mode 0600) when missing
    // and never through a link. HeldElsewhere when another process holds it.
    Result TryTake(const FolderHandle& folder, const std::string& name);
    // For a program that may have been started with this lock handed over
    // (FolderHandle::StartProgram): keeps the handed lock and stops it from going on
    // to programs started later. Without a handed lock it tries to take the lock
    // itself. The lock file is never created here: Failed when it does not exist.
    Result Adopt(const std::string& folderPath, const std::string& name);
    bool IsHeld() const { return m_native != -1; }
    void Release();

    // The system's handle of the locked file; -1 when not held.
    std::intptr_t Native() const { return m_native; }

private:
    std::intptr_t m_native = -1;
};
