// Picture button of the window's top strip: normal, pressed and brightened pictures built once over the strip's background.
#pragma once

#include <cairo.h>
#include <gtk/gtk.h>

#include <cstddef>
#include <functional>

// Decodes PNG bytes into a premultiplied ARGB32 surface; null when the bytes are no PNG.
cairo_surface_t* DecodePngData(const unsigned char* data, std::size_t size);

// Brightens an ARGB32 surface in place as the hover picture needs it: every colour
// channel becomes 1.05 x value + 0.05 of full scale (clamped), alpha stays. Works on
// the straight colour, so transparent pixels stay transparent.
void ApplyHoverMatrix(cairo_surface_t* surface);

// A new surface of the background's size: the background with the image (may be
// null: then only the background) drawn over it at (0, 0) in its own size.
cairo_surface_t* ComposePicture(cairo_surface_t* background, cairo_surface_t* image);

class CPngButton {
public:
    // Paints the parent's background in the parent's coordinates.
    using BackgroundPainter = std::function<void(cairo_t*)>;

    CPngButton();
    ~CPngButton();
    CPngButton(const CPngButton&) = delete;
    CPngButton& operator=(const CPngButton&) = delete;

    // Gives the button its picture from the program's embedded resource (id, type).
    // The picture holder exists afterwards whatever the result; false when the resource
    // is missing or no PNG.
    bool LoadResourceImage(int id, const char* type);
    // The same from PNG bytes.
    bool LoadImageData(const unsigned char* data, std::size_t size);

    // Makes the button's widget (a child of the parent placed at x, y); the painter
    // gives the pixels behind it, onClick runs for each click.
    GtkWidget* Create(int x, int y, int width, int height, BackgroundPainter painter, std::function<void()> onClick);
    GtkWidget* Widget() const { return m_pWidget; }

    bool IsHover() const { return m_bHover; }

private:
    static gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer self);
    static gboolean OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean OnButtonRelease(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean OnEnter(GtkWidget*, GdkEventCrossing* event, gpointer self);
    static gboolean OnLeave(GtkWidget*, GdkEventCrossing* event, gpointer self);
    void PreparePictures();
    void ReleasePictures();

    bool m_bPrepared = false;
    bool m_bHover = false;
    bool m_bPressed = false;       // the left button went down on it and is still held
    bool m_bHasImage = false;      // LoadResourceImage has been called (picture holder exists)
    cairo_surface_t* m_pImage = nullptr;  // decoded picture; null when decoding failed
    cairo_surface_t* m_pBackground = nullptr;
    cairo_surface_t* m_pNormal = nullptr;
    cairo_surface_t* m_pPressedPic = nullptr;
    cairo_surface_t* m_pHoverPic = nullptr;
    cairo_surface_t* m_pCurrent = nullptr;
    int m_x = 0;
    int m_y = 0;
    int m_width = 0;
    int m_height = 0;
    BackgroundPainter m_painter;
    std::function<void()> m_onClick;
    GtkWidget* m_pWidget = nullptr;
};
