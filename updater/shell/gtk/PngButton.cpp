// Picture button of the window's top strip: normal, pressed and brightened pictures built once over the strip's background.
#include "PngButton.h"

#include <cstdint>
#include <cstring>

#include "HoverMatrix.h"
#include "Resources.h"

namespace {

struct PngReader {
    const unsigned char* data;
    std::size_t size;
    std::size_t offset;
};

cairo_status_t ReadPngChunk(void* closure, unsigned char* out, unsigned int length)
{
    auto* reader = static_cast<PngReader*>(closure);
    if (reader->size - reader->offset < length)
        return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, reader->data + reader->offset, length);
    reader->offset += length;
    return CAIRO_STATUS_SUCCESS;
}

// A new ARGB32 surface holding a copy of the source.
cairo_surface_t* CopyToArgb(cairo_surface_t* source)
{
    cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(source),
                                                       cairo_image_surface_get_height(source));
    cairo_t* cr = cairo_create(copy);
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    return copy;
}

} // namespace

cairo_surface_t* DecodePngData(const unsigned char* data, std::size_t size)
{
    if (!data || size == 0)
        return nullptr;
    PngReader reader{data, size, 0};
    cairo_surface_t* decoded = cairo_image_surface_create_from_png_stream(ReadPngChunk, &reader);
    if (cairo_surface_status(decoded) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(decoded);
        return nullptr;
    }
    // Always hand out ARGB32, whatever format cairo chose for the file.
    if (cairo_image_surface_get_format(decoded) == CAIRO_FORMAT_ARGB32)
        return decoded;
    cairo_surface_t* argb = CopyToArgb(decoded);
    cairo_surface_destroy(decoded);
    return argb;
}

void ApplyHoverMatrix(cairo_surface_t* surface)
{
    if (!surface || cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32)
        return;
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // cairo keeps colour premultiplied by alpha, as the shared pixel rule expects.
    for (int y = 0; y < height; ++y)
        ApplyHoverMatrix(reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride),
                         static_cast<std::size_t>(width));
    cairo_surface_mark_dirty(surface);
}

cairo_surface_t* ComposePicture(cairo_surface_t* background, cairo_surface_t* image)
{
    const int width = cairo_image_surface_get_width(background);
    const int height = cairo_image_surface_get_height(background);
    cairo_surface_t* picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(picture);
    cairo_set_source_surface(cr, background, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    if (image) {
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_paint(cr);
    }
    cairo_destroy(cr);
    return picture;
}

CPngButton::CPngButton() = default;

CPngButton::~CPngButton()
{
    if (m_pWidget) {
        g_signal_handlers_disconnect_by_data(m_pWidget, this);
        g_object_unref(m_pWidget);
    }
    ReleasePictures();
    if (m_pImage)
        cairo_surface_destroy(m_pImage);
}

bool CPngButton::LoadResourceImage(int id, const char* type)
{
    const auto bytes = FindResourceData(type, id);
    return LoadImageData(bytes.data(), bytes.size());
}

bool CPngButton::LoadImageData(const unsigned char* data, std::size_t size)
{
    // The picture holder exists from here on, even when the bytes turn out unusable:
    // the button then shows only the background behind it.
    m_bHasImage = true;
    if (m_pImage) {
        cairo_surface_destroy(m_pImage);
        m_pImage = nullptr;
    }
    m_pImage = DecodePngData(data, size);
    return m_pImage != nullptr;
}

GtkWidget* CPngButton::Create(int x, int y, int width, int height, BackgroundPainter painter,
                              std::function<void()> onClick)
{
    m_x = x;
    m_y = y;
    m_width = width;
    m_height = height;
    m_painter = std::move(painter);
    m_onClick = std::move(onClick);
    m_pWidget = gtk_drawing_area_new();
    g_object_ref_sink(m_pWidget);
    gtk_widget_set_size_request(m_pWidget, width, height);
    gtk_widget_add_events(m_pWidget, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_ENTER_NOTIFY_MASK |
                                         GDK_LEAVE_NOTIFY_MASK | GDK_POINTER_MOTION_MASK);
    g_signal_connect(m_pWidget, "draw", G_CALLBACK(OnDraw), this);
    g_signal_connect(m_pWidget, "button-press-event", G_CALLBACK(OnButtonPress), this);
    g_signal_connect(m_pWidget, "button-release-event", G_CALLBACK(OnButtonRelease), this);
    g_signal_connect(m_pWidget, "enter-notify-event", G_CALLBACK(OnEnter), this);
    g_signal_connect(m_pWidget, "leave-notify-event", G_CALLBACK(OnLeave), this);
    return m_pWidget;
}

void CPngButton::ReleasePictures()
{
    for (cairo_surface_t** picture : {&m_pBackground, &m_pNormal, &m_pPressedPic, &m_pHoverPic}) {
        if (*picture)
            cairo_surface_destroy(*picture);
        *picture = nullptr;
    }
    m_pCurrent = nullptr;
}

void CPngButton::PreparePictures()
{
    if (m_bPrepared || !m_bHasImage || m_width <= 0 || m_height <= 0)
        return;
    // The parent's look behind the button at its first paint; later changes of the
    // parent's background do not reach the pictures.
    m_pBackground = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, m_width, m_height);
    if (m_painter) {
        cairo_t* cr = cairo_create(m_pBackground);
        cairo_translate(cr, -m_x, -m_y);
        m_painter(cr);
        cairo_destroy(cr);
    }
    m_pNormal = ComposePicture(m_pBackground, m_pImage);
    m_pPressedPic = ComposePicture(m_pBackground, m_pImage);
    cairo_surface_t* bright = nullptr;
    if (m_pImage) {
        bright = CopyToArgb(m_pImage);
        ApplyHoverMatrix(bright);
    }
    m_pHoverPic = ComposePicture(m_pBackground, bright);
    if (bright)
        cairo_surface_destroy(bright);
    if (!m_pCurrent)
        m_pCurrent = m_pNormal;
    m_bPrepared = true;
}

gboolean CPngButton::OnDraw(GtkWidget*, cairo_t* cr, gpointer data)
{
    auto* self = static_cast<CPngButton*>(data);
    self->PreparePictures();
    if (!self->m_bPrepared)
        return TRUE;  // no picture given: nothing is painted
    if (self->m_bPressed && self->m_bHover)
        self->m_pCurrent = self->m_pPressedPic;
    else
        self->m_pCurrent = self->m_bHover ? self->m_pHoverPic : self->m_pNormal;
    cairo_set_source_surface(cr, self->m_pCurrent, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    return TRUE;
}

gboolean CPngButton::OnButtonPress(GtkWidget* widget, GdkEventButton* event, gpointer data)
{
    auto* self = static_cast<CPngButton*>(data);
    // GTK reports a quick second click as a press of its own followed by a
    // double-press notice; only the plain presses count, so a quick second click is
    // a second click.
    if (event->button != 1 || event->type != GDK_BUTTON_PRESS)
        return TRUE;
    self->m_bPressed = true;
    self->m_bHover = true;
    gtk_widget_queue_draw(widget);
    return TRUE;
}

gboolean CPngButton::OnButtonRelease(GtkWidget* widget, GdkEventButton* event, gpointer data)
{
    auto* self = static_cast<CPngButton*>(data);
    if (event->button != 1 || !self->m_bPressed)
        return TRUE;
    self->m_bPressed = false;
    const bool inside = event->x >= 0 && event->y >= 0 && event->x < self->m_width && event->y < self->m_height;
    gtk_widget_queue_draw(widget);
    if (inside && self->m_onClick) {
        // The handler may end the window; nothing of this button is used after it.
        auto onClick = self->m_onClick;
        onClick();
    }
    return TRUE;
}

gboolean CPngButton::OnEnter(GtkWidget* widget, GdkEventCrossing*, gpointer data)
{
    auto* self = static_cast<CPngButton*>(data);
    self->m_bHover = true;
    gtk_widget_queue_draw(widget);
    return FALSE;
}

gboolean CPngButton::OnLeave(GtkWidget* widget, GdkEventCrossing*, gpointer data)
{
    auto* self = static_cast<CPngButton*>(data);
    self->m_bHover = false;
    gtk_widget_queue_draw(widget);
    return FALSE;
}
