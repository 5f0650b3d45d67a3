// Windows half of the tests' OS helpers: attributes, junctions, the wide environment, CreateProcess, Winsock.
#include "TestOs.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <winioctl.h>

#include <cstring>

#include "WideText.h"

namespace {

std::int64_t UnixSeconds(const FILETIME& time)
{
    std::uint64_t ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return static_cast<std::int64_t>(ticks / 10000000) - 11644473600LL;
}

std::wstring W(const std::string& text)
{
    return LocaleToWide(text);
}

void AppendQuoted(std::wstring& line, const std::wstring& arg)
{
    if (!line.empty())
        line += L' ';
    line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

}  // namespace

TestFileStatus StatusOf(const std::string& path)
{
    TestFileStatus status;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(W(path).c_str(), GetFileExInfoStandard, &data))
        return status;
    status.exists = true;
    status.isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    status.isLink = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    status.mode = status.isFolder ? 0755 : (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
    status.modified = UnixSeconds(data.ftLastWriteTime);
    status.accessed = UnixSeconds(data.ftLastAccessTime);
    status.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return status;
}

unsigned VisibleMode(unsigned mode, bool isFolder)
{
    if (isFolder)
        return 0755;
    return (mode & 0200) ? 0644 : 0444;
}

bool SetMode(const std::string& path, unsigned mode)
{
    std::wstring wide = W(path);
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return true;  // a folder's read-only attribute does not stop writes into it
    attributes = (mode & 0200) ? attributes & ~FILE_ATTRIBUTE_READONLY : attributes | FILE_ATTRIBUTE_READONLY;
    return SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_NORMAL) != 0;
}

bool MakeFolderLink(const std::string& target, const std::string& link)
{
    // A junction: a mount-point reparse point, which any user may make.
    std::wstring linkPath = W(link);
    wchar_t full[MAX_PATH];
    DWORD n = GetFullPathNameW(W(target).c_str(), MAX_PATH, full, nullptr);
    if (n == 0 || n >= MAX_PATH || !CreateDirectoryW(linkPath.c_str(), nullptr))
        return false;
    std::wstring substitute = std::wstring(L"\\??\\") + full;
    std::wstring print = full;
    const size_t pathBytes = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
    std::vector<unsigned char> buffer(8 + 8 + pathBytes);
    auto put16 = [&](size_t at, size_t value) {
        buffer[at] = static_cast<unsigned char>(value);
        buffer[at + 1] = static_cast<unsigned char>(value >> 8);
    };
    auto put32 = [&](size_t at, DWORD value) {
        for (int i = 0; i < 4; ++i)
            buffer[at + i] = static_cast<unsigned char>(value >> (8 * i));
    };
    put32(0, IO_REPARSE_TAG_MOUNT_POINT);
    put16(4, 8 + pathBytes);
    put16(8, 0);
    put16(10, substitute.size() * sizeof(wchar_t));
    put16(12, (substitute.size() + 1) * sizeof(wchar_t));
    put16(14, print.size() * sizeof(wchar_t));
    std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
    std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
                (print.size() + 1) * sizeof(wchar_t));
    HANDLE handle = CreateFileW(linkPath.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        RemoveDirectoryW(linkPath.c_str());
        return false;
    }
    DWORD returned = 0;
    bool ok = DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                              nullptr, 0, &returned, nullptr);
    CloseHandle(handle);
    if (!ok)
        RemoveDirectoryW(linkPath.c_str());
    return ok;
}

bool MakeFileLink(const std::string& target, const std::string& link)
{
    if (!CreateSymbolicLinkW(W(link).c_str(), W(target).c_str(), 0))
        return false;
    // Only a link the file system reports as one counts.
    DWORD attributes = GetFileAttributesW(W(link).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return true;
    DeleteFileW(W(link).c_str());
    return false;
}

bool GiveToOtherUser(const std::string&)
{
    return false;
}

bool StandInDesktopOpener(const std::string&, const std::string&)
{
    return false;  // documents go to the shell's file associations, not to a program on PATH
}

void SetEnvironment(const std::string& name, const std::optional<std::string>& value)
{
    SetEnvironmentVariableW(W(name).c_str(), value ? W(*value).c_str() : nullptr);
}

int RunAndWait(const std::vector<std::string>& argv, const std::vector<std::string>& environment)
{
    // The child gets this process's environment with the overrides applied.
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved;
    for (const std::string& entry : environment) {
        size_t eq = entry.find('=');
        std::wstring name = W(entry.substr(0, eq));
        DWORD size = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
        std::optional<std::wstring> old;
        if (size) {
            std::wstring value(size, L'\0');
            value.resize(GetEnvironmentVariableW(name.c_str(), value.data(), size));
            old = value;
        }
        saved.emplace_back(name, old);
        SetEnvironmentVariableW(name.c_str(), W(entry.substr(eq + 1)).c_str());
    }
    std::wstring line;
    for (const std::string& arg : argv)
        AppendQuoted(line, W(arg));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    bool started = CreateProcessW(W(argv[0]).c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                  &startup, &process);
    for (auto& [name, old] : saved)
        SetEnvironmentVariableW(name.c_str(), old ? old->c_str() : nullptr);
    if (!started)
        return -100;
    DWORD code = 0;
    WaitForSingleObject(process.hProcess, INFINITE);
    bool ok = GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return ok ? static_cast<int>(code) : -101;
}

const char* TempFolderVariable()
{
    return "TMP";
}

const char* StateFolderVariable()
{
    return "LOCALAPPDATA";
}

std::string JoinPath(const std::string& folder, const std::string& name)
{
    return folder + "\\" + name;
}

bool NarrowTextFollowsLocale()
{
    return false;
}

std::string RunningProgramPath()
{
    wchar_t path[MAX_PATH * 2];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
    return n == 0 || n >= MAX_PATH * 2 ? std::string() : WideToLocale(std::wstring_view(path, n));
}

namespace {

std::string FullPath(const std::string& path)
{
    wchar_t full[MAX_PATH * 2];
    DWORD n = GetFullPathNameW(W(path).c_str(), MAX_PATH * 2, full, nullptr);
    return (n == 0 || n >= MAX_PATH * 2) ? path : WideToLocale(std::wstring_view(full, n));
}

}  // namespace

std::string StartedProgramPath(const std::string& path)
{
    return FullPath(path);
}

std::string CanonicalFolder(const std::string& path)
{
    std::string full = FullPath(path);
    while (full.size() > 3 && (full.back() == '\\' || full.back() == '/'))
        full.pop_back();
    return full;
}

std::optional<bool> RunWithFileSizeLimit(unsigned long, const std::function<bool()>&)
{
    return std::nullopt;
}

namespace {

// Winsock is started once, before the first socket, and left running until the end.
bool StartWinsock()
{
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

SOCKET Native(TestSocket s)
{
    return static_cast<SOCKET>(s);
}

sockaddr_in Loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u_short>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

SOCKET NewSocket()
{
    // Not inherited by the programs the tests start.
    return StartWinsock() ? WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT)
                          : INVALID_SOCKET;
}

}  // namespace

TestSocket ListenOnLoopback(int& port)
{
    const SOCKET s = NewSocket();
    sockaddr_in a = Loopback(0);
    int len = sizeof a;
    if (s == INVALID_SOCKET || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 16) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (s != INVALID_SOCKET)
            closesocket(s);
        port = 0;
        return kNoSocket;
    }
    port = ntohs(a.sin_port);
    return static_cast<TestSocket>(s);
}

TestSocket ConnectToLoopback(int port)
{
    const SOCKET s = NewSocket();
    sockaddr_in a = Loopback(port);
    if (s != INVALID_SOCKET && connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        return static_cast<TestSocket>(s);
    if (s != INVALID_SOCKET)
        closesocket(s);
    return kNoSocket;
}

bool WaitReadable(TestSocket s, int timeoutMs)
{
    WSAPOLLFD p{Native(s), POLLRDNORM, 0};
    return WSAPoll(&p, 1, timeoutMs) > 0;
}

TestSocket AcceptConnection(TestSocket listener)
{
    const SOCKET s = accept(Native(listener), nullptr, nullptr);
    return s == INVALID_SOCKET ? kNoSocket : static_cast<TestSocket>(s);
}

long ReceiveSome(TestSocket s, char* buffer, size_t size)
{
    return recv(Native(s), buffer, static_cast<int>(size), 0);
}

bool SendAll(TestSocket s, const char* data, size_t size)
{
    while (size > 0) {
        const int n = send(Native(s), data, static_cast<int>(size), 0);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void CloseSocket(TestSocket s)
{
    if (s != kNoSocket)
        closesocket(Native(s));
}

bool ProxyFromEnvironment()
{
    return false;
}
