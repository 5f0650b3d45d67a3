// The Win32 window in the test process under Wine + Xvfb, with a stand-in page view: start, place, strip, picture buttons, dragging, menu, ends.
#include <gtest/gtest.h>

#include <windows.h>

#include <objidl.h>
#include <gdiplus.h>

#include <memory>
#include <ostream>
#include <thread>

#include "FileUtils.h"
#include "HoverMatrix.h"
#include "PageAddress.h"
#include "StandInPageView.h"
#include "UpdateController.h"
#include "UpdaterDlg.h"
#include "WinHarness.h"

namespace {

using namespace std::chrono_literals;

constexpr Pixel kBlue{0, 0, 255};
constexpr Pixel kYellow{255, 255, 0};
constexpr Pixel kPageGreen{0x20, 0xC0, 0x40};

bool Near(Pixel a, Pixel b, int tolerance)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// A button's picture as the window should draw it over the yellow half of the strip.
std::vector<Pixel> ExpectedPicture(const char* pngPath, bool hover)
{
    std::vector<Pixel> picture;
    Gdiplus::Bitmap image(ToWide(pngPath).c_str());
    const int w = static_cast<int>(image.GetWidth());
    const int h = static_cast<int>(image.GetHeight());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            Gdiplus::Color c;
            image.GetPixel(x, y, &c);
            const int a = c.GetA();
            auto channel = [&](int value, int background) {
                const int v = hover ? HoverChannel(static_cast<std::uint8_t>(value)) : value;
                return (v * a + background * (255 - a) + 127) / 255;
            };
            picture.push_back({channel(c.GetR(), kYellow.r), channel(c.GetG(), kYellow.g), channel(c.GetB(), kYellow.b)});
        }
    }
    return picture;
}

// Pixels of the 26 x 26 area at (x, y) of the window that differ from the picture.
int Mismatches(HWND window, int x, int y, const std::vector<Pixel>& picture, int tolerance = 4)
{
    const RECT place = WindowPlace(window);
    const RECT area{place.left + x, place.top + y, place.left + x + 26, place.top + y + 26};
    const std::vector<Pixel> shot = Screenshot(area);
    if (shot.size() != picture.size())
        return static_cast<int>(picture.size());
    int different = 0;
    for (std::size_t i = 0; i < shot.size(); ++i)
        different += Near(shot[i], picture[i], tolerance) ? 0 : 1;
    return different;
}

Pixel ScreenPixel(HWND window, int x, int y)
{
    const RECT place = WindowPlace(window);
    const auto shot = Screenshot(RECT{place.left + x, place.top + y, place.left + x + 1, place.top + y + 1});
    return shot.empty() ? Pixel{-1, -1, -1} : shot.front();
}

std::string Xdo(HWND window, int x, int y)
{
    const RECT place = WindowPlace(window);
    return std::to_string(place.left + x) + " " + std::to_string(place.top + y);
}

// A dialog with a stand-in page view in a program folder of its own.
struct WindowRun {
    explicit WindowRun(bool mini, std::string clickId = std::string(), ProgramFolder::Options options = {})
        : folder(options)
    {
        auto standIn = std::make_unique<CStandInPageView>(std::move(clickId));
        view = standIn.get();
        dialog = std::make_unique<CUpdaterDlg>(folder.Path(), mini, std::move(standIn));
    }
    bool WaitVisible() const
    {
        return WaitFor([&] { return dialog->Window() && IsWindowVisible(dialog->Window()); });
    }
    void End() { OnUi(*dialog, [this] { dialog->EndDialog(); }); }

    ProgramFolder folder;
    CStandInPageView* view = nullptr;
    std::unique_ptr<CUpdaterDlg> dialog;
};

struct StartCase {
    const char* name;
    bool mini;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class StartMode : public testing::TestWithParam<StartCase> {};

TEST_P(StartMode, HiddenUntilTheLoadingPageThenCentredAt600x400WithThePageFocused)
{
    WindowRun run(GetParam().mini);
    std::string firstAddress;
    bool visibleAtStart = true;
    bool shown = false;
    bool pageFocused = false;
    int activations = 0;
    RECT place{};
    ASSERT_TRUE(RunDialog(*run.dialog, [&] {
        HWND window = run.dialog->Window();
        if (!GetParam().mini) {
            // Nothing shows a window that has no page.
            std::this_thread::sleep_for(1s);
            visibleAtStart = IsWindowVisible(window) != FALSE;
            OnUi(*run.dialog, [&] { run.dialog->ShowWindow(); });
        } else {
            visibleAtStart = false;
        }
        shown = run.WaitVisible();
        place = WindowPlace(window);
        OnUi(*run.dialog, [&] {
            firstAddress = run.view->FirstAddress();
            pageFocused = GetFocus() == run.view->Window();
            activations = run.view->Activations();
        });
        run.End();
    }));
    EXPECT_FALSE(visibleAtStart);
    EXPECT_TRUE(shown);
    // Shown, the window gives the page the keyboard focus: Tab, Enter and Space work at once.
    EXPECT_GE(activations, 1);
    EXPECT_TRUE(pageFocused);
    // Mini mode loads the loading page from the program folder; background mode no page.
    EXPECT_EQ(firstAddress, GetParam().mini ? PageAddress(run.folder.Utf8(), "home.html#/loading", AddressText::Literal)
                                            : std::string());
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    EXPECT_EQ(place.right - place.left, 600);
    EXPECT_EQ(place.bottom - place.top, 400);
    EXPECT_EQ(place.left, work.left + (work.right - work.left - 600) / 2);
    EXPECT_EQ(place.top, work.top + (work.bottom - work.top - 400) / 2);
}

INSTANTIATE_TEST_SUITE_P(Modes, StartMode, testing::Values(StartCase{"mini", true}, StartCase{"background", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Chrome, StripPageAndButtonsPixelForPixel)
{
    WindowRun run(true);
    Pixel left{}, right{}, page{};
    int closeOff = -1, minimiseOff = -1;
    ASSERT_TRUE(RunDialog(*run.dialog, [&] {
        ASSERT_TRUE(run.WaitVisible());
        HWND window = run.dialog->Window();
        const auto close = ExpectedPicture(ORVANE_CLOSE_PNG, false);
        const auto minimise = ExpectedPicture(ORVANE_MINIMIZE_PNG, false);
        WaitFor([&] { return Mismatches(window, 570, 0, close) == 0; }, 5s);
        left = ScreenPixel(window, 100, 10);
        right = ScreenPixel(window, 450, 10);
        page = ScreenPixel(window, 300, 200);
        closeOff = Mismatches(window, 570, 0, close);
        minimiseOff = Mismatches(window, 540, 0, minimise);
        run.End();
    }));
    // The strip picture is stretched over the whole window: blue left, yellow right.
    EXPECT_TRUE(Near(left, kBlue, 2)) << left;
    EXPECT_TRUE(Near(right, kYellow, 2)) << right;
    EXPECT_TRUE(Near(page, kPageGreen, 2)) << page;
    // Transparent parts of the pictures show the strip behind them.
    EXPECT_EQ(closeOff, 0);
    EXPECT_EQ(minimiseOff, 0);
}

struct ButtonCase {
    const char* name;
    int x;
    const char* png;
};

void PrintTo(const ButtonCase& c, std::ostream* os) { *os << c.name; }

class PictureButton : public testing::TestWithParam<ButtonCase> {};

TEST_P(PictureButton, BrightWhileThePointerRestsSameAsNormalWhenPressedNormalAfterLeaving)
{
    WindowRun run(true);
    int hoverOff = -1, pressedOff = -1, leftOff = -1;
    bool stillRunning = false;
    ASSERT_TRUE(RunDialog(*run.dialog, [&] {
        ASSERT_TRUE(run.WaitVisible());
        HWND window = run.dialog->Window();
        const auto normal = ExpectedPicture(GetParam().png, false);
        const auto hover = ExpectedPicture(GetParam().png, true);
        const int x = GetParam().x;
        WaitFor([&] { return Mismatches(window, x, 0, normal) == 0; }, 5s);
        RunHost("xdotool mousemove " + Xdo(window, x + 10, 10) + " sleep 0.1 mousemove " + Xdo(window, x + 12, 12));
        WaitFor([&] { return (hoverOff = Mismatches(window, x, 0, hover)) == 0; }, 5s);
        RunHost("xdotool mousedown 1");
        WaitFor([&] { return (pressedOff = Mismatches(window, x, 0, normal)) == 0; }, 5s);
        // Released elsewhere: no click, and the button is back to normal.
        RunHost("xdotool mousemove " + Xdo(window, 300, 200) + " sleep 0.1 mouseup 1");
        WaitFor([&] { return (leftOff = Mismatches(window, x, 0, normal)) == 0; }, 5s);
        std::this_thread::sleep_for(300ms);
        stillRunning = IsWindowVisible(window) && !IsIconic(window);
        run.End();
    }));
    EXPECT_EQ(hoverOff, 0);
    EXPECT_EQ(pressedOff, 0);
    EXPECT_EQ(leftOff, 0);
    EXPECT_TRUE(stillRunning);
}

INSTANTIATE_TEST_SUITE_P(Buttons, PictureButton,
                         testing::Values(ButtonCase{"close", 570, ORVANE_CLOSE_PNG},
                                         ButtonCase{"minimise", 540, ORVANE_MINIMIZE_PNG}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Chrome, StripDragsTheWindow)
{
    WindowRun run(true);
    RECT before{}, after{};
    ASSERT_TRUE(RunDialog(*run.dialog, [&] {
        ASSERT_TRUE(run.WaitVisible());
        HWND window = run.dialog->Window();
        before = WindowPlace(window);
        RunHost("xdotool mousemove " + Xdo(window, 100, 15) + " sleep 0.2 mousedown 1 sleep 0.2 mousemove " +
                Xdo(window, 130, 35) + " sleep 0.2 mousemove " + Xdo(window, 160, 55) + " sleep 0.3 mouseup 1");
        WaitFor([&] { return WindowPlace(window).left != before.left; }, 5s);
        after = WindowPlace(window);
        run.End();
    }));
    EXPECT_EQ(after.left - before.left, 60);
    EXPECT_EQ(after.top - before.top, 40);
    EXPECT_EQ(after.right - after.left, 600);
}

TEST(Chrome, MinimiseButtonMinimisesWithoutEnding)
{
    WindowRun run(true);
    bool iconic = false;
    ASSERT_TRUE(RunDialog(*run.dialog, [&] {
        ASSERT_TRUE(run.WaitVisible());
        HWND window = run.dialog->Window();
        RunHost("xdotool mousemove " + Xdo(window, 552, 12) + " sleep 0.2 click 1");
        iconic = WaitFor([&] { return IsIconic(window) != FALSE; }, 5s);
        run.End();
    }));
    EXPECT_TRUE(iconic);
    EXPECT_EQ(run.dialog->Controller()->m_pTransport, nullptr);
}

TEST(Chrome, SystemMenuOpensTheAboutBox)
{
    WindowRun run(true);
    std::wstring label;
    bool aboutShown = false;
    ASSERT_TRUE(RunDialog(*run.dialog, [&] {
        ASSERT_TRUE(run.WaitVisible());
        HWND window = run.dialog->Window();
        wchar_t text[64] = {};
        GetMenuStringW(GetSystemMenu(window, FALSE), CUpdaterDlg::IDM_ABOUTBOX, text, 64, MF_BYCOMMAND);
        label = text;
        // The entry is the last of the system menu (Alt+Space).
        RunHost("xdotool mousemove " + Xdo(window, 200, 15) + " sleep 0.2 click 1 sleep 0.2 key alt+space");
        std::this_thread::sleep_for(500ms);
        RunHost("xdotool key Up sleep 0.2 key Return");
        HWND about = nullptr;
        aboutShown = WaitFor([&] { return (about = FindWindowW(nullptr, L"About Orvane Upgrade")) != nullptr; }, 5s);
        if (about)
            PostMessageW(about, WM_COMMAND, IDOK, 0);
        WaitFor([&] { return FindWindowW(nullptr, L"About Orvane Upgrade") == nullptr; }, 5s);
        run.End();
    }));
    EXPECT_EQ(label, L"&About Orvane Upgrade...");
    EXPECT_TRUE(aboutShown);
}

TEST(Timers, MiniRunChecksOnTimerOneAndShowsTheFailureOnTheErrorPage)
{
    // The check goes to a port nothing listens on: the transport's worker reports the
    // failure to the UI thread, which loads the error page and passes it the reason.
    WindowRun run(true);
    std::string statement;
    ASSERT_TRUE(RunDialog(*run.dialog, [&] {
        WaitFor(
            [&] {
                OnUi(*run.dialog, [&] { statement = run.view->LastStatement(); });
                return statement.rfind("showInfo", 0) == 0;
            },
            20s);
        run.End();
    }));
    EXPECT_EQ(statement, "showInfo('error','post')");
}

struct EndPath {
    const char* name;
    const char* clickId;  // what a click in the page reports
    std::function<void(WindowRun&)> end;
    bool immediate;  // ends within the call; a user action is handled as a later event
};

void PrintTo(const EndPath& c, std::ostream* os) { *os << c.name; }

class DialogEnd : public testing::TestWithParam<EndPath> {};

TEST_P(DialogEnd, ReleasesTheRunAndDropsLateReports)
{
    WindowRun run(true, GetParam().clickId);
    std::shared_ptr<CEventPort> port;
    bool dialogSet = false;
    ASSERT_TRUE(RunDialog(*run.dialog, [&] {
        ASSERT_TRUE(run.WaitVisible());
        OnUi(*run.dialog, [&] {
            port = run.dialog->Controller()->Port();
            dialogSet = g_pDialog == run.dialog.get();
        });
        if (GetParam().immediate) {
            OnUi(*run.dialog, [&] {
                // Queued before the end, due after it.
                std::thread([port] { port->Post(UPDATE_FAILED, 0, "post"); }).join();
                GetParam().end(run);
            });
        } else {
            GetParam().end(run);
            if (!WaitFor([] { return DialogEnded(); }, 10s)) {
                ADD_FAILURE() << "the window did not end";
                run.End();
            }
        }
    }));
    EXPECT_TRUE(dialogSet);
    CUpdateController* controller = run.dialog->Controller();
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->m_pTransport, nullptr);
    EXPECT_EQ(controller->m_pLocal, nullptr);
    EXPECT_EQ(controller->m_pConfig, nullptr);
    EXPECT_EQ(g_pDialog, nullptr);
    const std::string lastAtEnd = controller->m_strLastText;
    if (GetParam().immediate) {
        EXPECT_EQ(lastAtEnd, "");
    }

    // Workers that report after the end reach nothing.
    ASSERT_TRUE(port);
    std::thread([port] {
        port->Post(UPDATE_FAILED, 0, "download");
        port->Post(UPDATE_ANSWER, 0, "<UpdateFile/>");
    }).join();
    bool ran = false;
    run.dialog->PostToUi([&] { ran = true; });
    MSG msg;
    const auto end = std::chrono::steady_clock::now() + 300ms;
    while (std::chrono::steady_clock::now() < end) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(ran);
    EXPECT_EQ(controller->m_strLastText, lastAtEnd);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DialogEnd,
    testing::Values(
        EndPath{"end_dialog", "", [](WindowRun& r) { r.dialog->EndDialog(); }, true},
        EndPath{"finish_click", "", [](WindowRun& r) { r.dialog->Controller()->OnPageClick("progress_btn_finish"); }, true},
        EndPath{"ignore_click", "", [](WindowRun& r) { r.dialog->Controller()->OnPageClick("newver_link_ignore"); }, true},
        EndPath{"close_button", "",
                [](WindowRun& r) { RunHost("xdotool mousemove " + Xdo(r.dialog->Window(), 582, 12) + " sleep 0.2 click 1"); },
                false},
        EndPath{"alt_f4", "",
                [](WindowRun& r) {
                    RunHost("xdotool mousemove " + Xdo(r.dialog->Window(), 200, 15) + " sleep 0.2 key alt+F4");
                },
                false},
        EndPath{"page_click_on_finish", "progress_btn_finish",
                [](WindowRun& r) { RunHost("xdotool mousemove " + Xdo(r.dialog->Window(), 300, 200) + " sleep 0.2 click 1"); },
                false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
