// Starting programs on Windows: one that needs administrator rights goes through the shell's elevation prompt (a declined prompt is a failure), a started program holds only the handle handed to it, and RunProgram's parameters, folder and exit code.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "FileAttributes.h"
#include "FileSystem.h"
#include "RunProgram.h"
#include "ScratchFolder.h"
#include "TestOs.h"
#include "WideText.h"
#include "WinFiles.h"

namespace {

using namespace std::chrono_literals;

bool WaitForFile(const std::string& path)
{
    for (int i = 0; i < 200; ++i) {
        if (StatusOf(path).exists)
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// The probe program in a folder whose name has a space; it records into record and exits
// with exitCode.
struct Probe {
    ScratchFolder scratch;
    std::string folder;   // full Windows path, no trailing separator
    std::string program;  // full Windows path
    std::string record = scratch / "record";

    explicit Probe(int exitCode = 7)
    {
        CreateFolder(scratch / "bin dir", 0700);
        folder = CanonicalFolder(scratch / "bin dir");
        program = JoinPath(folder, "probe.exe");
        CopyFileEntry(ORVANE_PROBE, program, true);
        SetEnvironment("ORVANE_PROBE_RECORD", record);
        SetEnvironment("ORVANE_PROBE_EXIT", std::to_string(exitCode));
    }
    ~Probe()
    {
        for (const char* name : {"ORVANE_PROBE_RECORD", "ORVANE_PROBE_EXIT", "ORVANE_PROBE_HANDLES"})
            SetEnvironment(name, std::nullopt);
    }
    std::string Record() const { return ReadFileBytes(record); }
};

// The file identity as the probe writes it.
std::string FileFacts(HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info))
        return "none";
    return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) + "." +
           std::to_string(info.nFileIndexLow);
}

std::string HandleText(HANDLE handle)
{
    return std::to_string(reinterpret_cast<std::uintptr_t>(handle));
}

// Stand-ins for the two system calls, recording what they were asked.
struct ShellCall {
    int count = 0;
    ULONG mask = 0;
    std::wstring verb, file, parameters, directory;
};
ShellCall g_shell;

BOOL WINAPI CreateNeedsElevation(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID,
                                 LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION)
{
    // What Windows answers for a program whose manifest asks for administrator rights.
    SetLastError(740);  // ERROR_ELEVATION_REQUIRED
    return FALSE;
}

BOOL WINAPI CreateAccessDenied(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID,
                               LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION)
{
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

void NoteShellCall(const SHELLEXECUTEINFOW* info)
{
    ++g_shell.count;
    g_shell.mask = info->fMask;
    g_shell.verb = info->lpVerb ? info->lpVerb : L"";
    g_shell.file = info->lpFile ? info->lpFile : L"";
    g_shell.parameters = info->lpParameters ? info->lpParameters : L"";
    g_shell.directory = info->lpDirectory ? info->lpDirectory : L"";
}

// The user allows it: the real shell call starts the program (Wine asks nobody).
BOOL WINAPI ShellAllowed(SHELLEXECUTEINFOW* info)
{
    NoteShellCall(info);
    return ShellExecuteExW(info);
}

// The user declines the elevation prompt.
BOOL WINAPI ShellDeclined(SHELLEXECUTEINFOW* info)
{
    NoteShellCall(info);
    SetLastError(ERROR_CANCELLED);
    return FALSE;
}

struct StartCase {
    const char* name;
    decltype(&CreateProcessW) create;  // null: the system's
    decltype(&ShellExecuteExW) shell;
    bool handOver;      // a handle is to be handed to the program (the updater's work lock)
    bool wait;
    int result;         // what the start gives
    bool throughShell;  // the shell was asked to start it
    bool runs;          // the program ran
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

const StartCase kStarts[] = {
    {"plain_start_asks_no_shell", nullptr, ShellAllowed, false, true, 7, false, true},
    {"needs_elevation_starts_through_shell_and_reads_exit_code", CreateNeedsElevation, ShellAllowed, false, true, 7,
     true, true},
    {"needs_elevation_without_waiting", CreateNeedsElevation, ShellAllowed, false, false, 0, true, true},
    {"declined_elevation_prompt_is_a_failure", CreateNeedsElevation, ShellDeclined, false, true, -1, true, false},
    {"other_start_failure_asks_no_shell", CreateAccessDenied, ShellAllowed, false, true, -1, false, false},
    // The shell cannot hand a handle over: such a start fails rather than run without it.
    {"needs_elevation_with_a_handle_to_hand_over_fails", CreateNeedsElevation, ShellAllowed, true, true, -1, false,
     false},
};

class ProgramStart : public testing::TestWithParam<StartCase> {};

TEST_P(ProgramStart, ElevationGoesThroughTheShellWithTheSameParametersAndFolder)
{
    const StartCase& c = GetParam();
    Probe probe;
    g_shell = ShellCall{};
    ProcessCalls calls;
    if (c.create)
        calls.createProcess = c.create;
    calls.shellExecute = c.shell;
    HANDLE handed = nullptr;
    if (c.handOver)
        handed = CreateFileW(LocaleToWide(probe.scratch / "lock").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    const std::wstring path = LocaleToWide(probe.program);
    const std::wstring folder = LocaleToWide(probe.folder);

    EXPECT_EQ(LaunchProgram(path, path, {"two words", "-x"}, folder, c.wait, handed, calls), c.result);

    EXPECT_EQ(g_shell.count, c.throughShell ? 1 : 0);
    if (c.throughShell) {
        // A process handle to wait on, and the start done before the call returns.
        EXPECT_EQ(g_shell.mask & (SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC), ULONG(SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC));
        EXPECT_EQ(g_shell.verb, L"open");
        EXPECT_EQ(g_shell.file, path);
        EXPECT_EQ(g_shell.parameters, L"\"two words\" -x");
        EXPECT_EQ(g_shell.directory, folder);
    }
    if (c.runs) {
        ASSERT_TRUE(WaitForFile(probe.record)) << "the program did not run";
        EXPECT_EQ(probe.Record(), "arg=" + probe.program + "\narg=two words\narg=-x\ncwd=" + probe.folder + "\n");
    } else {
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(StatusOf(probe.record).exists) << "the program ran";
    }
    if (handed)
        CloseHandle(handed);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramStart, testing::ValuesIn(kStarts),
                         [](const auto& info) { return std::string(info.param.name); });

// A handle another thread has made inheritable (a socket, a log file) must not leak into
// the started program: only the handed one goes, and it is not inheritable afterwards.
TEST(HandedHandles, TheProgramHoldsTheHandedHandleAndNoOtherInheritableOne)
{
    Probe probe(0);
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE stray = CreateFileW(LocaleToWide(probe.scratch / "stray").c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE handed = CreateFileW(LocaleToWide(probe.scratch / "lock").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(stray, INVALID_HANDLE_VALUE);
    ASSERT_NE(handed, INVALID_HANDLE_VALUE);
    SetEnvironment("ORVANE_PROBE_HANDLES", HandleText(handed) + "," + HandleText(stray));
    const std::wstring path = LocaleToWide(probe.program);
    const std::string handles = "handle=" + HandleText(handed) + " ";

    EXPECT_EQ(LaunchProgram(path, path, {}, LocaleToWide(probe.folder), true, handed), 0);
    std::string record = probe.Record();
    EXPECT_NE(record.find(handles + FileFacts(handed) + "\n"), std::string::npos) << record;
    EXPECT_NE(record.find("handle=" + HandleText(stray) + " none\n"), std::string::npos) << record;
    DWORD flags = 0;
    EXPECT_TRUE(GetHandleInformation(handed, &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);

    // Nothing to hand over: the program holds neither.
    DeleteFileW(LocaleToWide(probe.record).c_str());
    EXPECT_EQ(LaunchProgram(path, path, {}, LocaleToWide(probe.folder), true, nullptr), 0);
    record = probe.Record();
    EXPECT_NE(record.find(handles + "none\n"), std::string::npos) << record;
    EXPECT_NE(record.find("handle=" + HandleText(stray) + " none\n"), std::string::npos) << record;
    CloseHandle(stray);
    CloseHandle(handed);
}

TEST(RunProgramOnWindows, ParametersAsOneArgumentInTheProgramsFolderAndTheExitCode)
{
    Probe probe;
    EXPECT_EQ(RunProgram(LocaleToWide(probe.program), L"-diff update", true, 0), 7);
    EXPECT_EQ(probe.Record(), "arg=" + probe.program + "\narg=-diff update\ncwd=" + probe.folder + "\n");
    DeleteFileW(LocaleToWide(probe.record).c_str());
    EXPECT_EQ(RunProgram(LocaleToWide(probe.program), L"", false, 0), 0);
    ASSERT_TRUE(WaitForFile(probe.record));
    EXPECT_EQ(probe.Record(), "arg=" + probe.program + "\ncwd=" + probe.folder + "\n");
}

TEST(RunProgramOnWindows, NothingButAProgramIsStarted)
{
    Probe probe;
    WriteFileBytes(probe.scratch / "page.html", "<html></html>");
    EXPECT_EQ(RunProgram(LocaleToWide(probe.scratch / "page.html"), L"", true, 0), -1);
    EXPECT_EQ(RunProgram(LocaleToWide(probe.folder), L"", true, 0), -1);
    EXPECT_EQ(RunProgram(LocaleToWide(probe.scratch / "missing.exe"), L"", true, 0), -1);
    EXPECT_EQ(RunProgram(L"", L"", true, 0), -1);
    EXPECT_FALSE(StatusOf(probe.record).exists);
}

} // namespace
