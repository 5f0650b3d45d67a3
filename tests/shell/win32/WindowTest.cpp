// The Win32 window in the test process under Wine + Xvfb, with a stand-in page view: start, place, strip, picture buttons, dragging, menu, ends, DPI, a missing HTML engine.
#include <gtest/gtest.h>

#include <windows.h>

#include <objidl.h>
#include <gdiplus.h>

#include <cmath>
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

// A button's picture drawn size x size pixels over the yellow half of the strip, as GDI+
// scales it for a DPI other than 96.
std::vector<Pixel> ScaledPicture(const char* pngPath, int size)
{
    Gdiplus::Bitmap image(ToWide(pngPath).c_str());
    Gdiplus::Bitmap canvas(size, size, PixelFormat32bppARGB);
    {
        Gdiplus::Graphics graphics(&canvas);
        Gdiplus::SolidBrush yellow(Gdiplus::Color(kYellow.r, kYellow.g, kYellow.b));
        graphics.FillRectangle(&yellow, 0, 0, size, size);
        graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
        graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
        Gdiplus::ImageAttributes edges;
        edges.SetWrapMode(Gdiplus::WrapModeTileFlipXY);
        graphics.DrawImage(&image, Gdiplus::Rect(0, 0, size, size), 0, 0, static_cast<INT>(image.GetWidth()),
                           static_cast<INT>(image.GetHeight()), Gdiplus::UnitPixel, &edges);
    }
    std::vector<Pixel> picture;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            Gdiplus::Color c;
            canvas.GetPixel(x, y, &c);
            picture.push_back({c.GetR(), c.GetG(), c.GetB()});
        }
    }
    return picture;
}

// The picture a button shows at a DPI: the PNG itself at 96, scaled at any other.
std::vector<Pixel> PictureAt(const char* pngPath, int dpi)
{
    return dpi == 96 ? ExpectedPicture(pngPath, false) : ScaledPicture(pngPath, MulDiv(26, dpi, 96));
}

// Pixels of the square area at (x, y) of the window, as large as the picture, that differ
// from the picture.
int Mismatches(HWND window, int x, int y, const std::vector<Pixel>& picture, int tolerance = 4)
{
    const int side = static_cast<int>(std::lround(std::sqrt(static_cast<double>(picture.size()))));
    const RECT place = WindowPlace(window);
    const RECT area{place.left + x, place.top + y, place.left + x + side, place.top + y + side};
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

// A dialog with a stand-in page view in a program folder of its own. silentPages: the view
// never reports a document, like a browser control without an HTML engine.
struct WindowRun {
    explicit WindowRun(bool mini, std::string clickId = std::string(), ProgramFolder::Options options = {},
                       bool silentPages = false)
        : folder(options)
    {
        auto standIn = std::make_unique<CStandInPageView>(std::move(clickId), silentPages);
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

// A run started in mini mode (the user's) or in the background.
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

// Runs in the prefix whose screen is at 144 DPI (150 %): the whole window is drawn for it.
TEST(HighDpi, WindowStripPageAndButtonsDrawnForTheScreensDpi)
{
    const int dpi = ScreenDpi();
    if (dpi == 96)
        GTEST_SKIP() << "the screen is at 96 DPI here; the 144-DPI prefix runs this";
    // The work area the window is centred on, read before the window exists: Wine's display
    // settings cache has been seen failing when first asked from this thread after the
    // dialog's end (then every later query fails too).
    RECT work{};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    WindowRun run(true);
    RECT place{};
    Pixel left{}, right{}, page{};
    int closeOff = -1, minimiseOff = -1;
    ASSERT_TRUE(RunDialog(*run.dialog, [&] {
        ASSERT_TRUE(run.WaitVisible());
        HWND window = run.dialog->Window();
        place = WindowPlace(window);
        const auto close = PictureAt(ORVANE_CLOSE_PNG, dpi);
        const auto minimise = PictureAt(ORVANE_MINIMIZE_PNG, dpi);
        WaitFor([&] { return Mismatches(window, ScaledPixels(570), 0, close) == 0; }, 5s);
        left = ScreenPixel(window, ScaledPixels(100), ScaledPixels(10));
        right = ScreenPixel(window, ScaledPixels(450), ScaledPixels(10));
        page = ScreenPixel(window, ScaledPixels(300), ScaledPixels(200));
        closeOff = Mismatches(window, ScaledPixels(570), 0, close);
        minimiseOff = Mismatches(window, ScaledPixels(540), 0, minimise);
        run.End();
    }));
    EXPECT_EQ(run.dialog->Dpi(), static_cast<UINT>(dpi));
    EXPECT_EQ(place.right - place.left, MulDiv(600, dpi, 96));
    EXPECT_EQ(place.bottom - place.top, MulDiv(400, dpi, 96));
    EXPECT_EQ(place.left, work.left + (work.right - work.left - MulDiv(600, dpi, 96)) / 2);
    EXPECT_TRUE(Near(left, kBlue, 2)) << left;
    EXPECT_TRUE(Near(right, kYellow, 2)) << right;
    EXPECT_TRUE(Near(page, kPageGreen, 2)) << page;
    // The pictures are drawn at the new size from the PNGs, not a 26-pixel drawing stretched.
    EXPECT_EQ(closeOff, 0);
    EXPECT_EQ(minimiseOff, 0);
}

// A move to a monitor of another DPI (the system's WM_DPICHANGED, sent here as it would be):
// the window takes the suggested place at its size for that DPI, and the view, the buttons
// and their pictures follow; and back again.
TEST(DpiChange, TheWindowAndEverythingInItAreLaidOutForTheNewDpi)
{
    WindowRun run(true);
    const int base = ScreenDpi();
    const int other = base == 96 ? 144 : 96;
    struct Seen {
        RECT window{}, view{}, close{};
        unsigned viewDpi = 0;
        int closeOff = -1;
    } moved, back;
    ASSERT_TRUE(RunDialog(*run.dialog, [&] {
        ASSERT_TRUE(run.WaitVisible());
        HWND window = run.dialog->Window();
        auto changeTo = [&](int dpi, int x, int y, Seen& seen) {
            RECT suggested{x, y, x + MulDiv(600, dpi, 96), y + MulDiv(400, dpi, 96)};
            OnUi(*run.dialog, [&] {
                SendMessageW(window, 0x02E0 /* WM_DPICHANGED */, MAKEWPARAM(dpi, dpi),
                             reinterpret_cast<LPARAM>(&suggested));
                seen.viewDpi = run.view->Dpi();
                GetWindowRect(run.view->Window(), &seen.view);
                MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&seen.view), 2);
                GetWindowRect(GetDlgItem(window, CUpdaterDlg::IDC_CLOSE), &seen.close);
                MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&seen.close), 2);
            });
            const auto close = PictureAt(ORVANE_CLOSE_PNG, dpi);
            const int closeX = MulDiv(570, dpi, 96);
            WaitFor([&] { return Mismatches(window, closeX, 0, close) == 0; }, 5s);
            seen.closeOff = Mismatches(window, closeX, 0, close);
            seen.window = WindowPlace(window);
        };
        changeTo(other, 40, 30, moved);
        changeTo(base, 60, 50, back);
        run.End();
    }));
    auto expectLaidOut = [](const Seen& seen, int dpi, int x, int y) {
        const auto scaled = [dpi](int pixels) { return MulDiv(pixels, dpi, 96); };
        EXPECT_EQ(seen.window.left, x);
        EXPECT_EQ(seen.window.top, y);
        EXPECT_EQ(seen.window.right - seen.window.left, scaled(600));
        EXPECT_EQ(seen.window.bottom - seen.window.top, scaled(400));
        EXPECT_EQ(seen.viewDpi, static_cast<unsigned>(dpi));
        EXPECT_EQ(seen.view.top, scaled(33));
        EXPECT_EQ(seen.view.right, scaled(600));
        EXPECT_EQ(seen.view.bottom, scaled(401));
        EXPECT_EQ(seen.close.left, scaled(570));
        EXPECT_EQ(seen.close.right - seen.close.left, scaled(26));
        EXPECT_EQ(seen.closeOff, 0);
    };
    {
        SCOPED_TRACE("moved to the other DPI");
        expectLaidOut(moved, other, 40, 30);
    }
    {
        SCOPED_TRACE("moved back");
        expectLaidOut(back, base, 60, 50);
    }
}

class NoEngine : public testing::TestWithParam<StartCase> {};

// A browser control that never brings a document (no HTML engine) would leave the window
// hidden for good, holding the work folder. The run ends instead; a run the user started
// says why first, and waits for the answer.
TEST_P(NoEngine, TheRunEndsAfterTheFirstNavigationBringsNoDocument)
{
    WindowRun run(GetParam().mini, std::string(), {}, true);
    HWND box = nullptr;
    bool endedWithTheBoxUp = true;
    std::wstring text;
    ASSERT_TRUE(RunDialog(*run.dialog, [&] {
        if (!GetParam().mini)  // a background run navigates once it has an offer to show
            OnUi(*run.dialog, [&] { run.dialog->NavigateTo("home.html#/newver"); });
        WaitFor(
            [&] {
                box = FindMessageBox(L"Orvane Upgrade", run.dialog->Window());
                return box || DialogEnded();
            },
            CUpdaterDlg::kFirstDocumentMs * 1ms + 7s);
        if (box) {
            text = DialogTexts(box);
            std::this_thread::sleep_for(500ms);
            endedWithTheBoxUp = DialogEnded();
            PostMessageW(box, WM_COMMAND, IDOK, 0);
        }
        WaitFor([] { return DialogEnded(); }, 10s);
    }));
    EXPECT_FALSE(IsWindowVisible(run.dialog->Window()));
    if (GetParam().mini) {
        ASSERT_NE(box, nullptr) << "no message box";
        EXPECT_FALSE(endedWithTheBoxUp);
        EXPECT_NE(text.find(L"cannot be shown on this system"), std::wstring::npos) << ToNarrow(text);
        EXPECT_NE(text.find(L"https://www.orvane.example/pc"), std::wstring::npos) << ToNarrow(text);
    } else {
        EXPECT_EQ(box, nullptr) << ToNarrow(text);
    }
    // Ended and released: the transport and both documents are gone.
    CUpdateController* controller = run.dialog->Controller();
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->m_pTransport, nullptr);
    EXPECT_EQ(controller->m_pConfig, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Modes, NoEngine,
                         testing::Values(StartCase{"mini_says_so", true}, StartCase{"background_quietly", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
