// GTK window pieces that need no display: hover pictures on cairo surfaces, the locale variables, the GLib UI queue.
#include <gtest/gtest.h>

#include <cairo.h>
#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "Locale.h"
#include "PngButton.h"
#include "UpdaterDlg.h"

namespace {

// One ARGB32 pixel given in straight (not premultiplied) colour.
struct Rgba {
    int r, g, b, a;
};

cairo_surface_t* OnePixel(Rgba c)
{
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_surface_flush(s);
    auto* p = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(s));
    auto pre = [&](int v) { return static_cast<std::uint32_t>((v * c.a + 127) / 255); };
    *p = (static_cast<std::uint32_t>(c.a) << 24) | (pre(c.r) << 16) | (pre(c.g) << 8) | pre(c.b);
    cairo_surface_mark_dirty(s);
    return s;
}

Rgba ReadPixel(cairo_surface_t* s, int x = 0, int y = 0)
{
    cairo_surface_flush(s);
    const auto* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
    const std::uint32_t p = reinterpret_cast<const std::uint32_t*>(row)[x];
    const int a = static_cast<int>(p >> 24);
    auto straight = [&](int shift) { return a ? static_cast<int>(((p >> shift) & 0xFF) * 255 + a / 2) / a : 0; };
    return {straight(16), straight(8), straight(0), a};
}

std::vector<unsigned char> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct HoverCase {
    const char* name;
    Rgba in;
    Rgba expected;
};
void PrintTo(const HoverCase& c, std::ostream* os) { *os << c.name; }

class HoverMatrix : public testing::TestWithParam<HoverCase> {};

TEST_P(HoverMatrix, BrightensStraightColourAndKeepsAlpha)
{
    const HoverCase& c = GetParam();
    cairo_surface_t* s = OnePixel(c.in);
    ApplyHoverMatrix(s);
    const Rgba out = ReadPixel(s);
    // Premultiplied storage loses a little precision at low alpha.
    const int tolerance = c.in.a == 255 ? 0 : 3;
    EXPECT_EQ(out.a, c.expected.a);
    EXPECT_NEAR(out.r, c.expected.r, tolerance);
    EXPECT_NEAR(out.g, c.expected.g, tolerance);
    EXPECT_NEAR(out.b, c.expected.b, tolerance);
    cairo_surface_destroy(s);
}

INSTANTIATE_TEST_SUITE_P(Pixels, HoverMatrix,
                         testing::Values(
                             // 1.05 x c + 12.75, rounded.
                             HoverCase{"opaque", {100, 150, 200, 255}, {118, 170, 223, 255}},
                             HoverCase{"black_gets_the_offset", {0, 0, 0, 255}, {13, 13, 13, 255}},
                             HoverCase{"bright_clamps", {250, 243, 255, 255}, {255, 255, 255, 255}},
                             // Brightened in straight colour, not in premultiplied colour.
                             HoverCase{"half_transparent", {100, 150, 200, 128}, {118, 170, 223, 128}},
                             // No light square where the picture is transparent.
                             HoverCase{"transparent_stays_empty", {0, 0, 0, 0}, {0, 0, 0, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ButtonPictures, CloseButtonPictureOverBackground)
{
    const auto bytes = ReadFile(ORVANE_CLOSE_PNG);
    cairo_surface_t* image = DecodePngData(bytes.data(), bytes.size());
    ASSERT_NE(image, nullptr);
    const int w = cairo_image_surface_get_width(image);
    const int h = cairo_image_surface_get_height(image);
    ASSERT_EQ(w, 26);
    ASSERT_EQ(h, 26);
    cairo_surface_t* background = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(background);
    cairo_set_source_rgb(cr, 40 / 255.0, 90 / 255.0, 160 / 255.0);
    cairo_paint(cr);
    cairo_destroy(cr);

    cairo_surface_t* normal = ComposePicture(background, image);
    cairo_surface_t* bright = cairo_surface_create_similar_image(image, CAIRO_FORMAT_ARGB32, w, h);
    cr = cairo_create(bright);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    ApplyHoverMatrix(bright);
    cairo_surface_t* hover = ComposePicture(background, bright);

    int transparent = 0, opaque = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Rgba src = ReadPixel(image, x, y);
            const Rgba n = ReadPixel(normal, x, y);
            const Rgba v = ReadPixel(hover, x, y);
            EXPECT_EQ(n.a, 255);
            if (src.a == 0) {
                // Transparent parts show the background, in both pictures.
                ++transparent;
                EXPECT_EQ(n.r, 40);
                EXPECT_EQ(v.r, 40);
                EXPECT_EQ(v.b, 160);
            } else if (src.a == 255) {
                ++opaque;
                EXPECT_NEAR(v.r, std::min(255, static_cast<int>(1.05 * n.r + 12.75 + 0.5)), 1) << x << "," << y;
                EXPECT_NEAR(v.g, std::min(255, static_cast<int>(1.05 * n.g + 12.75 + 0.5)), 1) << x << "," << y;
            }
        }
    }
    EXPECT_GT(transparent, 0);
    EXPECT_GT(opaque, 0);
    for (auto* s : {image, background, normal, bright, hover})
        cairo_surface_destroy(s);
}

TEST(ButtonPictures, UnusableBytesGiveNoPicture)
{
    const unsigned char junk[] = {0x89, 'P', 'N', 'G', 0, 1, 2, 3};
    EXPECT_EQ(DecodePngData(junk, sizeof junk), nullptr);
    EXPECT_EQ(DecodePngData(nullptr, 0), nullptr);
    // Without a picture the button shows just the background.
    cairo_surface_t* background = OnePixel({10, 20, 30, 255});
    cairo_surface_t* picture = ComposePicture(background, nullptr);
    const Rgba p = ReadPixel(picture);
    EXPECT_EQ(p.r, 10);
    EXPECT_EQ(p.b, 30);
    cairo_surface_destroy(picture);
    cairo_surface_destroy(background);
}

TEST(PageLanguage, LocaleVariablesInOrderOfPrecedence)
{
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    unsetenv("LANG");
    EXPECT_EQ(MessagesLocaleName(), "");
    setenv("LANG", "en_GB.UTF-8", 1);
    EXPECT_EQ(MessagesLocaleName(), "en_GB.UTF-8");
    setenv("LC_MESSAGES", "zh_CN.UTF-8", 1);
    EXPECT_EQ(MessagesLocaleName(), "zh_CN.UTF-8");
    setenv("LC_ALL", "", 1);  // empty counts as unset
    EXPECT_EQ(MessagesLocaleName(), "zh_CN.UTF-8");
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    EXPECT_EQ(MessagesLocaleName(), "de_DE.UTF-8");
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    unsetenv("LANG");
}

void RunPendingUiWork()
{
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

TEST(UiQueue, RunsPostsFromAnyThreadInOrderOnTheUiThread)
{
    auto queue = std::make_shared<CGtkUiQueue>();
    std::vector<int> seen;
    const auto uiThread = std::this_thread::get_id();
    bool onUiThread = true;
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i)
            queue->Post([&, i] {
                seen.push_back(i);
                onUiThread = onUiThread && std::this_thread::get_id() == uiThread;
            });
    });
    worker.join();
    EXPECT_TRUE(seen.empty());  // later, never inside Post
    RunPendingUiWork();
    ASSERT_EQ(seen.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(seen[i], i);
    EXPECT_TRUE(onUiThread);
}

TEST(UiQueue, ClosingDropsQueuedAndLaterPosts)
{
    auto queue = std::make_shared<CGtkUiQueue>();
    int runs = 0;
    queue->Post([&] { ++runs; });
    // A function that ends the window stops the rest of its batch.
    queue->Post([&] { ++runs; queue->Close(); });
    queue->Post([&] { ++runs; });
    RunPendingUiWork();
    EXPECT_EQ(runs, 2);
    queue->Post([&] { ++runs; });
    RunPendingUiWork();
    EXPECT_EQ(runs, 2);

    auto other = std::make_shared<CGtkUiQueue>();
    other->Post([&] { ++runs; });
    other->Close();
    other.reset();  // the idle source keeps what it needs
    RunPendingUiWork();
    EXPECT_EQ(runs, 2);
}

} // namespace
