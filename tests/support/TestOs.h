// What the tests ask of the OS beyond the product's platform layer, with a POSIX and a Windows half.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// One path as the file system describes it, a link at its end not followed.
struct TestFileStatus {
    bool exists = false;
    bool isFolder = false;
    bool isLink = false;          // symbolic link; on Windows any reparse point (junction too)
    unsigned mode = 0;            // permission bits; on Windows made up as QueryPath does
    std::int64_t modified = 0;    // seconds since 1970
    std::int64_t accessed = 0;
    std::uint64_t size = 0;
};
TestFileStatus StatusOf(const std::string& path);

// The part of a permission mode this system keeps: everything on POSIX; on Windows only
// whether the file is writable (0644) or read-only (0444), and folders as 0755.
unsigned VisibleMode(unsigned mode, bool isFolder = false);

// chmod; on Windows the read-only attribute follows the owner's write bit.
bool SetMode(const std::string& path, unsigned mode);

// A link at link to the folder target: a symbolic link, on Windows a junction.
bool MakeFolderLink(const std::string& target, const std::string& link);
// A symbolic link to a file; false where the system does not let this user make one.
bool MakeFileLink(const std::string& target, const std::string& link);

// Gives the folder to another user; false when this process may not (needs root on POSIX,
// not done on Windows).
bool GiveToOtherUser(const std::string& path);

// Puts a stand-in for the desktop's opener (the program a document is handed to) into
// folder, first on this process's PATH, that appends what it is asked to open to record;
// false where documents are handed to the system's shell, which no program on a search path
// stands in for (Windows). The caller restores PATH.
bool StandInDesktopOpener(const std::string& folder, const std::string& record);

// Sets (or, with nullopt, removes) an environment variable of this process.
void SetEnvironment(const std::string& name, const std::optional<std::string>& value);

// Runs argv[0] with argv, this process's environment plus the NAME=VALUE overrides, and
// waits; the exit code, or a negative number when it could not run or did not end normally.
int RunAndWait(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {});

// Runs body in a child process whose files may not grow beyond bytes (a full disk in
// small); its result, or nullopt where this system cannot set such a limit (Windows).
std::optional<bool> RunWithFileSizeLimit(unsigned long bytes, const std::function<bool()>& body);

// True where narrow text follows the C library's locale (POSIX); false where it is UTF-8
// whatever the locale says (Windows).
bool NarrowTextFollowsLocale();

// The full path of this test program's own file, as the system reports it (its own
// separators on Windows), links resolved on POSIX.
std::string RunningProgramPath();

// True where the transport takes its proxy from the environment (POSIX); false where it
// reads the user's Internet Settings (Windows), which tests leave alone.
bool ProxyFromEnvironment();

// The variable that names the temporary directory for a program started from a test.
const char* TempFolderVariable();
// The variable that names the folder of the user's durable state (the updater keeps its
// record below it), so a test never reaches the user's own.
const char* StateFolderVariable();

// The path a program started through the platform layer sees as its own (Windows gives
// it the full path with its own separators), and a folder's full name without links.
std::string StartedProgramPath(const std::string& path);
std::string CanonicalFolder(const std::string& path);

// Joins folder and name with the separator of this system.
std::string JoinPath(const std::string& folder, const std::string& name);

// Loopback TCP for the tests' own small servers (a proxy, a bystander) and reachability
// checks. A socket is a number; kNoSocket for none.
using TestSocket = long long;
constexpr TestSocket kNoSocket = -1;
// Listens on 127.0.0.1 at a port the system picks; the port goes to port.
TestSocket ListenOnLoopback(int& port);
// Connected to 127.0.0.1:port, or kNoSocket when nothing accepts there.
TestSocket ConnectToLoopback(int port);
// True when s has bytes (or a connection, or its end) to read within timeoutMs.
bool WaitReadable(TestSocket s, int timeoutMs);
TestSocket AcceptConnection(TestSocket listener);
// Bytes read (0 at the end, negative on an error).
long ReceiveSome(TestSocket s, char* buffer, size_t size);
bool SendAll(TestSocket s, const char* data, size_t size);
void CloseSocket(TestSocket s);
