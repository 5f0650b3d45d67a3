// Window chrome in the real window under Xvfb: place and size, strip picture, picture buttons, dragging, menu, minimise and close.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "PngButton.h"
#include "ShellHarness.h"

namespace {

using namespace std::chrono_literals;

// kBlue and kYellow are the colours of the strip picture's two halves, and kPageGreen is the
// colour of the page below the strip.
constexpr Pixel kBlue{0, 0, 255};
constexpr Pixel kYellow{255, 255, 0};
constexpr Pixel kPageGreen{0x20, 0xC0, 0x40};

// where labels each channel's failure, so a bad pixel can be found by name.
void ExpectNear(Pixel actual, Pixel expected, int tolerance, const std::string& where)
{
    EXPECT_NEAR(actual.r, expected.r, tolerance) << where;
    EXPECT_NEAR(actual.g, expected.g, tolerance) << where;
    EXPECT_NEAR(actual.b, expected.b, tolerance) << where;
}

// The button's three pictures as the window should draw them over the yellow half of the strip.
struct ButtonPictures {
    // Both fields hold 26 x 26 surfaces that the destructor frees. normal is the PNG drawn over
    // yellow; hover is the same after the hover matrix.
    cairo_surface_t* normal = nullptr;
    cairo_surface_t* hover = nullptr;
    explicit ButtonPictures(const char* pngPath)
    {
        // The ifstream is not checked. A missing file gives empty bytes, and DecodePngData then
        // gets no data.
        std::ifstream in(pngPath, std::ios::binary);
        const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        cairo_surface_t* image = DecodePngData(bytes.data(), bytes.size());
        cairo_surface_t* background = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 26, 26);
        cairo_t* cr = cairo_create(background);
        cairo_set_source_rgb(cr, 1, 1, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        normal = ComposePicture(background, image);
        ApplyHoverMatrix(image);
        hover = ComposePicture(background, image);
        cairo_surface_destroy(image);
        cairo_surface_destroy(background);
    }
    ~ButtonPictures()
    {
        cairo_surface_destroy(normal);
        cairo_surface_destroy(hover);
    }
};

// Number of the 26 x 26 pixels at (left, top) of the screenshot that differ from the
// picture by more than the tolerance.
int Mismatches(cairo_surface_t* screen, int left, int top, cairo_surface_t* picture, int tolerance = 3)
{
    int bad = 0;
    for (int y = 0; y < 26; ++y) {
        for (int x = 0; x < 26; ++x) {
            const Pixel s = PixelAt(screen, left + x, top + y);
            const Pixel p = PixelAt(picture, x, y);
            if (std::abs(s.r - p.r) > tolerance || std::abs(s.g - p.g) > tolerance || std::abs(s.b - p.b) > tolerance)
                ++bad;
        }
    }
    return bad;
}

// Each test starts its own updater process through m_run. SetUp waits for its "title loading" and
// "show" trace lines and then reads where the window was placed.
class Chrome : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_run.WaitFor("title", "loading"));
        ASSERT_TRUE(m_run.WaitFor("show"));
        m_run.WaitPlaced(m_x, m_y, m_w, m_h);
        // Pointer away from the window; let the first paint settle.
        RunCommand("xdotool mousemove 2 2");
        std::this_thread::sleep_for(400ms);
    }
    cairo_surface_t* Shot()
    {
        cairo_surface_t* shot = Screenshot();
        EXPECT_NE(shot, nullptr);
        return shot;
    }

    UpdaterProcess m_run;
    int m_x = 0, m_y = 0, m_w = 0, m_h = 0;
};

TEST_F(Chrome, CentredWindowWithStripPageAndButtonsInPlace)
{
    // A 600 x 400 window centred on the 1280 x 1024 screen lands at (340, 312), with 1 pixel of
    // slack for rounding.
    EXPECT_EQ(m_w, 600);
    EXPECT_EQ(m_h, 400);
    EXPECT_NEAR(m_x, (1280 - 600) / 2, 1);
    EXPECT_NEAR(m_y, (1024 - 400) / 2, 1);
    std::string icon;
    // The output of xprop for _NET_WM_ICON must contain "32 x 32", which shows a 32 x 32 icon is
    // set on the window.
    RunCommand("xprop -id " + m_run.WindowId() + " _NET_WM_ICON", &icon);
    EXPECT_NE(icon.find("32 x 32"), std::string::npos) << icon.substr(0, 200);

    cairo_surface_t* shot = Shot();
    ASSERT_NE(shot, nullptr);
    auto at = [&](int x, int y) { return PixelAt(shot, m_x + x, m_y + y); };
    // The 60 x 40 strip picture is stretched over the whole window: its halves meet at x = 300.
    ExpectNear(at(5, 5), kBlue, 2, "strip left");
    ExpectNear(at(250, 20), kBlue, 2, "strip left of the middle");
    ExpectNear(at(350, 20), kYellow, 2, "strip right of the middle");
    ExpectNear(at(530, 5), kYellow, 2, "strip beside the buttons");
    // The page begins at y = 33.
    ExpectNear(at(590, 32), kYellow, 2, "last strip row");
    ExpectNear(at(590, 33), kPageGreen, 2, "first page row");
    ExpectNear(at(560, 380), kPageGreen, 2, "page");
    ExpectNear(at(2, 399), kPageGreen, 2, "bottom left");

    ButtonPictures close(ORVANE_CLOSE_PNG), minimize(ORVANE_MINIMIZE_PNG);
    // The close button is drawn at window x = 570 and the minimise button at 540, both on the top
    // row over the yellow half.
    EXPECT_EQ(Mismatches(shot, m_x + 570, m_y, close.normal), 0);
    EXPECT_EQ(Mismatches(shot, m_x + 540, m_y, minimize.normal), 0);
    cairo_surface_destroy(shot);
}

// The brightening itself is shown with a coloured picture in ButtonTest.cpp; the
// shipped pictures are white glyphs, which the matrix leaves white.
TEST_F(Chrome, ButtonsShowTheirStatePictures)
{
    ButtonPictures close(ORVANE_CLOSE_PNG), minimize(ORVANE_MINIMIZE_PNG);

    // MoveTo takes coordinates relative to the window. (583, 13) is the middle of the close button
    // (570 + 13), so only close shows its hover picture.
    m_run.MoveTo(583, 13);
    std::this_thread::sleep_for(300ms);
    cairo_surface_t* shot = Shot();
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(Mismatches(shot, m_x + 570, m_y, close.hover), 0);
    EXPECT_EQ(Mismatches(shot, m_x + 540, m_y, minimize.normal), 0);
    cairo_surface_destroy(shot);

    // Held down: the normal picture.
    m_run.MoveTo(553, 13);
    RunCommand("xdotool mousedown 1");
    std::this_thread::sleep_for(300ms);
    shot = Shot();
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(Mismatches(shot, m_x + 540, m_y, minimize.normal), 0);
    EXPECT_EQ(Mismatches(shot, m_x + 570, m_y, close.normal), 0);
    cairo_surface_destroy(shot);
    RunCommand("xdotool mouseup 1");
    // No window manager runs for this fixture, so releasing the button only records "button
    // minimise" and the window stays where it was.
    EXPECT_TRUE(m_run.WaitFor("button", "minimise", 5s));

    // Left again: back to normal.
    RunCommand("xdotool mousemove 2 2");
    std::this_thread::sleep_for(300ms);
    shot = Shot();
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(Mismatches(shot, m_x + 540, m_y, minimize.normal), 0);
    cairo_surface_destroy(shot);
}

TEST_F(Chrome, QuickSecondClickIsASecondClick)
{
    // A count of 2 sends two clicks in quick succession. Every "button minimise" trace line is
    // counted, so a lost second click shows up as 1.
    m_run.Click(553, 13, 2);
    std::this_thread::sleep_for(500ms);
    int clicks = 0;
    for (const auto& line : m_run.Trace())
        clicks += line.event == "button" && line.argument == "minimise";
    EXPECT_EQ(clicks, 2);
}

TEST_F(Chrome, StripDragsTheWindow)
{
    // The drag starts at (100, 10) in the strip. Two relative moves of (30, 20) each must move the
    // window by exactly (60, 40).
    m_run.MoveTo(100, 10);
    RunCommand("xdotool mousedown 1");
    std::this_thread::sleep_for(100ms);
    RunCommand("xdotool mousemove_relative 30 20");
    std::this_thread::sleep_for(100ms);
    RunCommand("xdotool mousemove_relative 30 20");
    std::this_thread::sleep_for(100ms);
    RunCommand("xdotool mouseup 1");
    std::this_thread::sleep_for(300ms);
    int x, y, w, h;
    ASSERT_TRUE(m_run.Geometry(x, y, w, h));
    EXPECT_EQ(x - m_x, 60);
    EXPECT_EQ(y - m_y, 40);
}

TEST_F(Chrome, StripMenuOffersAbout)
{
    m_run.MoveTo(100, 10);
    // A right click on the strip opens its menu. Down and Return then choose the entry that
    // records "about", and the program keeps running.
    RunCommand("xdotool click 3");
    std::this_thread::sleep_for(500ms);
    RunCommand("xdotool key Down Return");
    EXPECT_TRUE(m_run.WaitFor("about", "", 5s));
    EXPECT_TRUE(m_run.Running());
}

TEST_F(Chrome, CloseButtonEndsTheProgram)
{
    // (583, 13) is the middle of the close button. The program must record the button, its end and
    // its exit, and return exit code 0.
    m_run.Click(583, 13);
    EXPECT_EQ(m_run.WaitExit(), 0);
    EXPECT_TRUE(m_run.HasLine("button", "close"));
    EXPECT_TRUE(m_run.HasLine("end"));
    EXPECT_TRUE(m_run.HasLine("exit"));
}

TEST_F(Chrome, AltF4EndsTheProgramThroughTheClosePath)
{
    // Alt+F4 needs keyboard focus, hence the synchronous windowfocus first. This path records
    // "close", not "button close".
    m_run.MoveTo(100, 10);
    RunCommand("xdotool windowfocus --sync " + m_run.WindowId());
    RunCommand("xdotool key alt+F4");
    EXPECT_EQ(m_run.WaitExit(), 0);
    EXPECT_TRUE(m_run.HasLine("close"));
    EXPECT_TRUE(m_run.HasLine("exit"));
}

// The same window under a window manager, which minimises and closes it.
class ManagedWindow : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The child process replaces itself with openbox and exits with 127 only if exec fails.
        // Nothing checks that openbox started; the one-second sleep just gives it time to take
        // over the display.
        s_wm = fork();
        if (s_wm == 0) {
            execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
            _exit(127);
        }
        std::this_thread::sleep_for(1s);
    }
    static void TearDownTestSuite()
    {
        // The window manager is stopped and reaped once, after every test of the suite has run.
        if (s_wm > 0) {
            kill(s_wm, SIGTERM);
            waitpid(s_wm, nullptr, 0);
        }
    }
    static pid_t s_wm;
};
pid_t ManagedWindow::s_wm = -1;

// This returns the raw xprop text. Callers look in it for "Normal" or "Iconic".
std::string WindowState(const std::string& id)
{
    std::string out;
    RunCommand("xprop -id " + id + " WM_STATE", &out);
    return out;
}

TEST_F(ManagedWindow, MinimiseButtonIconifiesAndAltF4Closes)
{
    UpdaterProcess run;
    ASSERT_TRUE(run.WaitFor("show"));
    std::string id;
    // The window id can appear after "show", so this polls for up to 100 x 50 ms = 5 s.
    for (int i = 0; i < 100 && (id = run.WindowId()).empty(); ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_FALSE(id.empty());
    std::this_thread::sleep_for(500ms);
    EXPECT_NE(WindowState(id).find("Normal"), std::string::npos) << WindowState(id);

    run.Click(553, 13);
    ASSERT_TRUE(run.WaitFor("minimise", "", 5s));
    std::string state;
    // Iconification by the window manager happens asynchronously, so the state is polled for up to
    // 50 x 100 ms = 5 s.
    for (int i = 0; i < 50 && (state = WindowState(id)).find("Iconic") == std::string::npos; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_NE(state.find("Iconic"), std::string::npos) << state;
    EXPECT_TRUE(run.Running());

    // The minimised window has to be restored and focused before Alt+F4 reaches it.
    RunCommand("xdotool windowactivate --sync " + id);
    std::this_thread::sleep_for(300ms);
    RunCommand("xdotool key alt+F4");
    EXPECT_EQ(run.WaitExit(), 0);
    EXPECT_TRUE(run.HasLine("close"));
}

} // namespace
