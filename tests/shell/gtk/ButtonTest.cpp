// The picture button on its own, in a window of the test process: pictures per state, clicks, pointer handling.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <thread>
#include <vector>

#include "PngButton.h"
#include "ShellHarness.h"

namespace {

using namespace std::chrono_literals;

// The button's window belongs to this process, so its events are only handled while this loop
// drains the default GLib context. Each drain runs without blocking, with a 5 ms pause between
// drains, until the time span is over.
void Pump(std::chrono::milliseconds span)
{
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(5ms);
    }
}

// The 300 ms pump lets the X events that xdotool produces reach the button before the caller
// checks its state.
void Xdotool(const std::string& args)
{
    RunCommand("xdotool " + args);
    Pump(300ms);
}

// 26 x 26: transparent corners, a half-transparent ring, an opaque orange middle.
std::vector<unsigned char> ColouredPng()
{
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 26, 26);
    cairo_t* cr = cairo_create(s);
    // The half-transparent green square covers 4..22. The 4-pixel border outside it stays fully
    // transparent.
    cairo_set_source_rgba(cr, 0.2, 0.6, 0.2, 0.5);
    cairo_rectangle(cr, 4, 4, 18, 18);
    cairo_fill(cr);
    // The orange square (200, 60, 30) covers 8..18 and paints over the middle of the ring. Pixel
    // (13, 13) is therefore pure orange.
    cairo_set_source_rgb(cr, 200 / 255.0, 60 / 255.0, 30 / 255.0);
    cairo_rectangle(cr, 8, 8, 10, 10);
    cairo_fill(cr);
    cairo_destroy(cr);
    std::vector<unsigned char> bytes;
    // Cairo hands the PNG over in chunks through the callback, which appends each chunk to bytes.
    cairo_surface_write_to_png_stream(
        s,
        [](void* closure, const unsigned char* data, unsigned int length) {
            auto* out = static_cast<std::vector<unsigned char>*>(closure);
            out->insert(out->end(), data, data + length);
            return CAIRO_STATUS_SUCCESS;
        },
        &bytes);
    cairo_surface_destroy(s);
    return bytes;
}

// A pixel counts as bad when any channel differs by more than 2; the comparison adds 0 or 1 per
// pixel. The 26 x 26 size matches ColouredPng.
int Mismatches(cairo_surface_t* screen, int left, int top, cairo_surface_t* picture)
{
    int bad = 0;
    for (int y = 0; y < 26; ++y)
        for (int x = 0; x < 26; ++x) {
            const Pixel s = PixelAt(screen, left + x, top + y);
            const Pixel p = PixelAt(picture, x, y);
            bad += std::abs(s.r - p.r) > 2 || std::abs(s.g - p.g) > 2 || std::abs(s.b - p.b) > 2;
        }
    return bad;
}

class PictureButton : public testing::Test {
protected:
    // A button pixel (x, y) sits on the screen at (kLeft + kButtonX + x, kTop + kButtonY + y). For
    // the middle pixel (13, 13) that is (253, 173).
    static constexpr int kLeft = 200, kTop = 150, kButtonX = 40, kButtonY = 10;

    void SetUp() override
    {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        m_png = ColouredPng();
        ASSERT_TRUE(m_button.LoadImageData(m_png.data(), m_png.size()));
        m_window = gtk_window_new(GTK_WINDOW_POPUP);
        gtk_window_move(GTK_WINDOW(m_window), kLeft, kTop);
        GtkWidget* layout = gtk_layout_new(nullptr, nullptr);
        gtk_widget_set_size_request(layout, 100, 50);
        gtk_container_add(GTK_CONTAINER(m_window), layout);
        // The same painter fills the button's background and builds the expected pictures below,
        // so both start from the same blue (40, 90, 160).
        auto painter = [](cairo_t* cr) {
            cairo_set_source_rgb(cr, 40 / 255.0, 90 / 255.0, 160 / 255.0);
            cairo_paint(cr);
        };
        gtk_layout_put(GTK_LAYOUT(layout),
                       m_button.Create(kButtonX, kButtonY, 26, 26, painter, [this] { ++m_clicks; }), kButtonX,
                       kButtonY);
        gtk_widget_show_all(m_window);
        // The point (5, 5) lies outside the window, which starts at (200, 150). The button
        // therefore starts in the normal state, not hover.
        Xdotool("mousemove 5 5");

        // The pictures the button should show: the background with the picture over it.
        cairo_surface_t* background = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 26, 26);
        cairo_t* cr = cairo_create(background);
        painter(cr);
        cairo_destroy(cr);
        cairo_surface_t* image = DecodePngData(m_png.data(), m_png.size());
        m_normal = ComposePicture(background, image);
        // The hover matrix changes image in place. m_normal has to be composed before the matrix
        // is applied.
        ApplyHoverMatrix(image);
        m_hover = ComposePicture(background, image);
        cairo_surface_destroy(image);
        cairo_surface_destroy(background);
    }
    void TearDown() override
    {
        if (m_window)
            gtk_widget_destroy(m_window);
        // The pump lets the window's destruction be processed before the next test opens its own
        // window at the same place.
        Pump(50ms);
        cairo_surface_destroy(m_normal);
        cairo_surface_destroy(m_hover);
    }
    std::string Point(int x, int y) const
    {
        return std::to_string(kLeft + kButtonX + x) + " " + std::to_string(kTop + kButtonY + y);
    }
    // This returns -1 when no screenshot could be taken, so a caller expecting 0 fails as well.
    int ScreenMismatches(cairo_surface_t* picture)
    {
        cairo_surface_t* shot = Screenshot();
        EXPECT_NE(shot, nullptr);
        if (!shot)
            return -1;
        const int bad = Mismatches(shot, kLeft + kButtonX, kTop + kButtonY, picture);
        cairo_surface_destroy(shot);
        return bad;
    }

    std::vector<unsigned char> m_png;
    CPngButton m_button;
    GtkWidget* m_window = nullptr;
    cairo_surface_t* m_normal = nullptr;
    cairo_surface_t* m_hover = nullptr;
    int m_clicks = 0;
};

TEST_F(PictureButton, NormalHoverAndPressedPictures)
{
    // Brighter where the picture has colour: 1.05 x 200 + 12.75 in the opaque middle.
    EXPECT_EQ(PixelAt(m_hover, 13, 13).r, 223);
    EXPECT_EQ(PixelAt(m_normal, 13, 13).r, 200);
    EXPECT_EQ(PixelAt(m_hover, 1, 1).r, 40);  // transparent corner: background, not a light square

    EXPECT_EQ(ScreenMismatches(m_normal), 0);
    Xdotool("mousemove " + Point(13, 13));
    EXPECT_TRUE(m_button.IsHover());
    EXPECT_EQ(ScreenMismatches(m_hover), 0);
    // While the button is held down it shows the normal picture, even with the pointer over it.
    Xdotool("mousedown 1");
    EXPECT_EQ(ScreenMismatches(m_normal), 0);
    Xdotool("mouseup 1");
    // The click is counted on release over the button, and the button returns to hover.
    EXPECT_EQ(m_clicks, 1);
    EXPECT_EQ(ScreenMismatches(m_hover), 0);
    Xdotool("mousemove 5 5");
    EXPECT_FALSE(m_button.IsHover());
    EXPECT_EQ(ScreenMismatches(m_normal), 0);
}

TEST_F(PictureButton, EveryQuickClickCountsAndAReleaseElsewhereDoesNot)
{
    Xdotool("mousemove " + Point(13, 13));
    // The clicks are 60 ms apart, close enough to form a double click. Each press still counts as
    // its own click: 2, then 2 + 3 = 5.
    Xdotool("click --repeat 2 --delay 60 1");
    EXPECT_EQ(m_clicks, 2);
    Xdotool("click --repeat 3 --delay 60 1");
    EXPECT_EQ(m_clicks, 5);
    // Pressed, then let go away from the button: no click.
    Xdotool("mousedown 1");
    Xdotool("mousemove 5 5");
    Xdotool("mouseup 1");
    EXPECT_EQ(m_clicks, 5);
    // Right button: no click.
    Xdotool("mousemove " + Point(13, 13));
    // Button 3 is the right button, and it does not click the picture button.
    Xdotool("click 3");
    EXPECT_EQ(m_clicks, 5);
}

} // namespace
