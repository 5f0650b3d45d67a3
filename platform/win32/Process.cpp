// Program start with CreateProcess (a command line quoted so the program gets back exactly
// its arguments) and WaitForSingleObject; only programs, never documents or folders.
#include "Process.h"

#include <windows.h>

#include "Utf16.h"
#include "WinFiles.h"

namespace {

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
                  const std::wstring& workDir, bool wait, HANDLE inherit)
{
    std::wstring line;
    AppendQuoted(line, argument0);
    for (const std::string& arg : args)
        AppendQuoted(line, Utf8ToUtf16(arg));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Only the one handle is made inheritable, and only while the program starts.
    if (inherit)
        SetHandleInformation(inherit, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    const bool started = CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, inherit != nullptr,
                                        CREATE_UNICODE_ENVIRONMENT, nullptr,
                                        workDir.empty() ? nullptr : workDir.c_str(), &startup, &process);
    if (inherit)
        SetHandleInformation(inherit, HANDLE_FLAG_INHERIT, 0);
    if (!started)
        return -1;
    CloseHandle(process.hThread);
    return Finish(process.hProcess, wait);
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
