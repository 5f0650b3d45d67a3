// End to end under Wine: launcher.exe (also signed) unpacks its payload into the work folder and starts OrvaneUpdater.exe -mini, which makes its window or, without an HTML engine, says so and ends.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "FileUtils.h"
#include "WinHarness.h"

namespace {

using namespace std::chrono_literals;

std::string FileText(const std::wstring& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct LauncherCase {
    const char* name;
    const char* launcher;
    bool pagesAnswer;  // the program's page view reports titles (the stand-in does, Wine's control cannot)
    const char* signedPrograms;  // folder of the signed programs the payload must bring (null: not signed)
};

void PrintTo(const LauncherCase& c, std::ostream* os) { *os << c.name; }

class LauncherRun : public testing::TestWithParam<LauncherCase> {};

TEST_P(LauncherRun, StartsTheUpdaterInTheWorkFolderInMiniMode)
{
    static int run = 0;
    const std::string hostTemp = std::string(ORVANE_TEST_TMP) + "/temp-" + std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(++run);
    const std::wstring temp = L"Z:" + ToWide(hostTemp) + L"\\";
    // Process ids come round again under Wine: a folder of an earlier run goes first.
    RunHost("rm -rf '" + hostTemp + "'");
    CreateDirectoryW(temp.c_str(), nullptr);
    const std::wstring trace = temp + L"trace.log";
    // The launcher and the updater it starts find the temporary folder and the trace here.
    SetEnvironmentVariableW(L"TMP", temp.c_str());
    SetEnvironmentVariableW(L"TEMP", temp.c_str());
    SetEnvironmentVariableW(L"ORVANE_TRACE", trace.c_str());

    std::wstring command = L"\"Z:" + ToWide(GetParam().launcher) + L"\"";
    const auto started = std::chrono::steady_clock::now();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION launcher{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &launcher));
    WaitForSingleObject(launcher.hProcess, 60000);
    DWORD launcherStatus = 1;
    GetExitCodeProcess(launcher.hProcess, &launcherStatus);
    CloseHandle(launcher.hProcess);
    CloseHandle(launcher.hThread);
    SetEnvironmentVariableW(L"ORVANE_TRACE", nullptr);
    EXPECT_EQ(launcherStatus, 0u);
    EXPECT_NE(GetFileAttributesW((temp + L"OrvaneUpdate\\OrvaneUpdater.exe").c_str()), INVALID_FILE_ATTRIBUTES);
    if (const char* signedFolder = GetParam().signedPrograms) {
        // What was unpacked and started is what was signed, byte for byte.
        for (const char* name : {"OrvaneUpdater.exe", "libcurl.dll"}) {
            const std::string expected = FileText(L"Z:" + ToWide(signedFolder) + L"\\" + ToWide(name));
            EXPECT_FALSE(expected.empty()) << name;
            EXPECT_TRUE(FileText(temp + L"OrvaneUpdate\\" + ToWide(name)) == expected) << name << " is not the signed one";
        }
    }

    HWND window = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (window = FindWindowW(nullptr, L"Orvane Upgrade")) != nullptr; }, 30s));
    std::string text;
    EXPECT_TRUE(WaitFor(
        [&] {
            text = FileText(trace);
            return text.find("/OrvaneUpdate/installer/home.html#/loading") != std::string::npos;
        },
        10s))
        << text;
    EXPECT_NE(text.find("start mini"), std::string::npos) << text;
    RECT place{};
    GetWindowRect(window, &place);
    // 600 x 400 at 96 DPI, scaled with the screen's DPI (the program is DPI-aware).
    EXPECT_EQ(place.right - place.left, ScaledPixels(600));
    EXPECT_EQ(place.bottom - place.top, ScaledPixels(400));
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    HANDLE updater = OpenProcess(SYNCHRONIZE, FALSE, processId);
    if (GetParam().pagesAnswer) {
        // The loading page's title shows the window.
        EXPECT_TRUE(WaitFor([&] { return IsWindowVisible(window) != FALSE; }, 10s));
        PostMessageW(window, WM_CLOSE, 0, 0);
    } else {
        // No page ever reports (Wine has no HTML engine): the window stays hidden, and the
        // user is told within 15 s of starting the launcher; the answer ends the updater.
        HWND box = nullptr;
        EXPECT_TRUE(WaitFor([&] { return (box = FindMessageBox(L"Orvane Upgrade", window)) != nullptr; },
                            std::chrono::duration_cast<std::chrono::milliseconds>(
                                15s - (std::chrono::steady_clock::now() - started))))
            << FileText(trace);
        EXPECT_FALSE(IsWindowVisible(window));
        if (box) {
            EXPECT_NE(DialogTexts(box).find(L"cannot be shown"), std::wstring::npos) << ToNarrow(DialogTexts(box));
            PostMessageW(box, WM_COMMAND, IDOK, 0);
        }
    }
    EXPECT_EQ(WaitForSingleObject(updater, 15000), WAIT_OBJECT_0);
    CloseHandle(updater);
    EXPECT_NE(FileText(trace).find("exit"), std::string::npos) << FileText(trace);
    // The work folder's lock went with the updater: the next launcher run can use the folder.
    HANDLE lock = CreateFileW((temp + L"OrvaneUpdate\\OrvaneUpdate.lock").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(lock, INVALID_HANDLE_VALUE) << "the lock is still held";
    if (lock != INVALID_HANDLE_VALUE)
        CloseHandle(lock);
    SetEnvironmentVariableW(L"TMP", nullptr);
    SetEnvironmentVariableW(L"TEMP", nullptr);
    if (!std::getenv("ORVANE_KEEP_TEST_FOLDERS"))
        RunHost("rm -rf '" + hostTemp + "'");
}

INSTANTIATE_TEST_SUITE_P(Payloads, LauncherRun,
                         testing::Values(LauncherCase{"shipped_program", ORVANE_LAUNCHER, false, nullptr},
                                         LauncherCase{"stand_in_pages", ORVANE_LAUNCHER_STANDIN_VIEW, true, nullptr},
                                         LauncherCase{"signed_program", ORVANE_LAUNCHER_SIGNED, false,
                                                      ORVANE_SIGNED_PROGRAMS}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
