// Program start with CreateProcess (a command line quoted so the program gets back exactly
// its arguments, only the handles meant for it) and, for a program that needs administrator
// rights, through the shell; WaitForSingleObject; only programs, never documents or folders.
#include "Process.h"

#include <windows.h>
#include <objbase.h>

#include "Utf16.h"
#include "WinFiles.h"

namespace {

// What CreateProcess reports for a program that needs administrator rights.
constexpr DWORD kElevationRequired = 740;  // ERROR_ELEVATION_REQUIRED

// Quotes one argument the way the C runtime's command-line splitter undoes it:
// backslashes are literal except before a double quote, which is escaped.
void AppendQuoted(std::wstring& line, const std::wstring& arg)
{
    if (!line.empty())
        line += L' ';
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            line.append(backslashes * 2 + 1, L'\\');
        else
            line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

bool IsProgramFile(const std::wstring& path)
{
    size_t dot = path.find_last_of(L".\\/");
    if (dot == std::wstring::npos || path[dot] != L'.')
        return false;
    std::wstring ext = path.substr(dot);
    for (wchar_t& c : ext)
        c = static_cast<wchar_t>(towlower(c));
    return ext == L".exe" || ext == L".com";
}

int Finish(HANDLE process, bool wait)
{
    if (!wait) {
        CloseHandle(process);
        return 0;
    }
    DWORD code = 0;
    bool ok = WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return ok ? static_cast<int>(code) : -1;
}

// Starts a program that needs administrator rights: the shell asks the user (the system's
// elevation prompt) and starts it with the same parameters and working folder. A user who
// declines gets -1, like a program that could not be started.
int StartThroughShell(const std::wstring& path, const std::wstring& parameters, const std::wstring& workDir,
                      bool wait, const ProcessCalls& calls)
{
    // The shell may hand the start to extensions that expect COM on the calling thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // A handle to wait on; and no return before the start is done, since the calling
    // thread may end right after.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    // The prompt comes to the front when it has a window of ours to belong to; without
    // one it may only flash in the taskbar.
    HWND front = GetForegroundWindow();
    DWORD owner = 0;
    if (front && GetWindowThreadProcessId(front, &owner) && owner == GetCurrentProcessId())
        info.hwnd = front;
    info.lpVerb = L"open";
    info.lpFile = path.c_str();
    info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    info.lpDirectory = workDir.empty() ? nullptr : workDir.c_str();
    info.nShow = SW_SHOWNORMAL;
    const bool started = calls.shellExecute(&info) != FALSE;
    if (SUCCEEDED(com))
        CoUninitialize();
    // Declined (ERROR_CANCELLED) or failed; and a start that gave no process to wait on
    // cannot report how the program ended.
    if (!started || !info.hProcess)
        return started && !wait ? 0 : -1;
    return Finish(info.hProcess, wait);
}

}  // namespace

int StartProgram(const std::string& program, const std::vector<std::string>& args,
                 const std::string& workDir, bool wait)
{
    if (program.empty())
        return -1;
    std::wstring path = WidePath(program);
    wchar_t full[MAX_PATH * 2];
    DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH * 2, full, nullptr);
    if (n == 0 || n >= MAX_PATH * 2)
        return -1;
    path.assign(full, n);
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return -1;
    std::wstring folder = WidePath(workDir);
    const wchar_t* directory = folder.empty() ? nullptr : folder.c_str();
    if (!folder.empty()) {
        DWORD folderAttributes = GetFileAttributesW(directory);
        if (folderAttributes == INVALID_FILE_ATTRIBUTES || !(folderAttributes & FILE_ATTRIBUTE_DIRECTORY))
            return -1;
    }

    // Only a program is started: nothing goes to the handler the desktop has for a
    // document or a folder.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) || !IsProgramFile(path))
        return -1;

    return LaunchProgram(path, path, args, folder, wait, nullptr);
}

int LaunchProgram(const std::wstring& path, const std::wstring& argument0, const std::vector<std::string>& args,
                  const std::wstring& workDir, bool wait, HANDLE inherit, const ProcessCalls& calls)
{
    std::wstring parameters;
    for (const std::string& arg : args)
        AppendQuoted(parameters, Utf8ToUtf16(arg));
    std::wstring line;
    AppendQuoted(line, argument0);
    if (!parameters.empty())
        line += L' ' + parameters;
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    DWORD flags = CREATE_UNICODE_ENVIRONMENT;
    // The one handle goes on a list of its own: a handle another thread has made
    // inheritable meanwhile (a socket, a file) stays with this process.
    std::vector<unsigned char> attributeSpace;
    if (inherit) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        attributeSpace.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeSpace.data());
        if (size == 0 || !InitializeProcThreadAttributeList(list, 1, 0, &size))
            return -1;
        startup.lpAttributeList = list;
        if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &inherit, sizeof inherit, nullptr,
                                       nullptr)) {
            DeleteProcThreadAttributeList(list);
            return -1;
        }
        flags |= EXTENDED_STARTUPINFO_PRESENT;
        // A handle on the list must be inheritable; it is only for as long as the start takes.
        SetHandleInformation(inherit, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    PROCESS_INFORMATION process{};
    const bool started = calls.createProcess(path.c_str(), line.data(), nullptr, nullptr, inherit != nullptr, flags,
                                             nullptr, workDir.empty() ? nullptr : workDir.c_str(),
                                             &startup.StartupInfo, &process) != FALSE;
    const DWORD error = started ? ERROR_SUCCESS : GetLastError();
    if (inherit) {
        SetHandleInformation(inherit, HANDLE_FLAG_INHERIT, 0);
        DeleteProcThreadAttributeList(startup.lpAttributeList);
    }
    if (started) {
        CloseHandle(process.hThread);
        return Finish(process.hProcess, wait);
    }
    if (error != kElevationRequired || inherit)
        return -1;
    return StartThroughShell(path, parameters, workDir, wait, calls);
}

std::string ProgramFileName(const std::string& name)
{
    return name + ".exe";
}

bool AllowOwnerToRun(const std::string& path)
{
    // Files carry no execute permission here: it is enough that path names a regular file,
    // not a folder and not a link (a reparse point is opened as itself).
    if (path.empty())
        return false;
    HANDLE file = CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(file, &info) &&
                    !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    CloseHandle(file);
    return ok;
}
