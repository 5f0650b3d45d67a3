// Picture button of the window's top strip: normal, pressed and brightened pictures built once over the strip's background.
#include "PngButton.h"

#include <windowsx.h>
#include <objidl.h>
#include <gdiplus.h>

#include <cstring>

#include "HoverMatrix.h"
#include "Resources.h"

namespace {

constexpr const wchar_t* kSelfProperty = L"OrvanePngButton";

} // namespace

CPngButton::CPngButton() = default;

CPngButton::~CPngButton()
{
    if (m_hWnd && IsWindow(m_hWnd)) {
        SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnDefault));
        RemovePropW(m_hWnd, kSelfProperty);
    }
    ReleasePictures();
    ReleaseImage();
}

void CPngButton::ReleaseImage()
{
    delete m_pImage;
    m_pImage = nullptr;
    if (m_pStream) {
        m_pStream->Release();
        m_pStream = nullptr;
    }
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
    ReleaseImage();
    if (!data || size == 0)
        return false;
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!memory)
        return false;
    void* target = GlobalLock(memory);
    if (!target) {
        GlobalFree(memory);
        return false;
    }
    std::memcpy(target, data, size);
    GlobalUnlock(memory);
    // The stream frees the block when it goes; GDI+ reads from it as long as the picture lives.
    if (FAILED(CreateStreamOnHGlobal(memory, TRUE, &m_pStream))) {
        GlobalFree(memory);
        return false;
    }
    auto* bitmap = Gdiplus::Bitmap::FromStream(m_pStream);
    if (!bitmap || bitmap->GetLastStatus() != Gdiplus::Ok) {
        delete bitmap;
        ReleaseImage();
        return false;
    }
    m_pImage = bitmap;
    return true;
}

bool CPngButton::Create(HWND parent, int id, int x, int y, int width, int height, BackgroundPainter painter)
{
    m_x = x;
    m_y = y;
    m_width = width;
    m_height = height;
    m_painter = std::move(painter);
    m_hWnd = CreateWindowExW(0, L"BUTTON", L"", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, x, y, width, height, parent,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    if (!m_hWnd)
        return false;
    SetPropW(m_hWnd, kSelfProperty, this);
    m_pfnDefault = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CPngButton::SubclassProc)));
    return true;
}

void CPngButton::Place(int x, int y, int width, int height)
{
    m_x = x;
    m_y = y;
    m_width = width;
    m_height = height;
    // The background behind the button and the picture's size both change.
    ReleasePictures();
    if (m_hWnd)
        SetWindowPos(m_hWnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CALLBACK CPngButton::SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = static_cast<CPngButton*>(GetPropW(window, kSelfProperty));
    if (!self)
        return DefWindowProcW(window, message, wParam, lParam);
    return self->OnMessage(message, wParam, lParam);
}

LRESULT CPngButton::OnMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_ERASEBKGND:
        return TRUE;  // the picture covers the whole button
    case WM_LBUTTONDBLCLK:
        // A quick second click is a second click, not a double-click.
        message = WM_LBUTTONDOWN;
        break;
    case WM_MOUSEMOVE:
        // While the button holds the mouse (pressed), moves outside come here too, and
        // the system reports no leave: outside is a leave.
        if (!IsInside(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam))) {
            if (m_bHover) {
                m_bHover = false;
                InvalidateRect(m_hWnd, nullptr, TRUE);
            }
            break;
        }
        if (!m_bTracking) {
            TRACKMOUSEEVENT track{};
            track.cbSize = sizeof track;
            track.dwFlags = TME_LEAVE | TME_HOVER;
            track.hwndTrack = m_hWnd;
            track.dwHoverTime = 1;
            m_bTracking = TrackMouseEvent(&track) != FALSE;
        }
        break;
    case WM_MOUSEHOVER:
        m_bHover = true;
        InvalidateRect(m_hWnd, nullptr, TRUE);
        return 0;
    case WM_CAPTURECHANGED: {
        // Released outside: the leave that was not reported while the button held the mouse.
        POINT cursor{};
        GetCursorPos(&cursor);
        ScreenToClient(m_hWnd, &cursor);
        if (!IsInside(cursor.x, cursor.y)) {
            m_bTracking = false;
            if (m_bHover) {
                m_bHover = false;
                InvalidateRect(m_hWnd, nullptr, TRUE);
            }
        }
        break;
    }
    case WM_MOUSELEAVE:
        m_bTracking = false;
        m_bHover = false;
        InvalidateRect(m_hWnd, nullptr, TRUE);
        return 0;
    default:
        break;
    }
    return CallWindowProcW(m_pfnDefault, m_hWnd, message, wParam, lParam);
}

bool CPngButton::IsInside(int x, int y) const
{
    return x >= 0 && y >= 0 && x < m_width && y < m_height;
}

HBITMAP CPngButton::RenderPicture(HDC reference, bool hover)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = m_width;
    info.bmiHeader.biHeight = -m_height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP picture = CreateDIBSection(reference, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!picture)
        return nullptr;
    HDC dc = CreateCompatibleDC(reference);
    HGDIOBJ old = SelectObject(dc, picture);
    // The parent's look behind the button, then the picture over it.
    if (m_painter)
        m_painter(dc, m_x, m_y, m_width, m_height);
    if (m_pImage) {
        Gdiplus::Graphics graphics(dc);
        const auto imageWidth = static_cast<INT>(m_pImage->GetWidth());
        const auto imageHeight = static_cast<INT>(m_pImage->GetHeight());
        Gdiplus::ImageAttributes attributes;
        const bool scaled = imageWidth != m_width || imageHeight != m_height;
        if (scaled) {
            // Another DPI: the picture drawn at the button's size in device pixels, smoothly
            // and with its edges kept (not faded into the transparent outside).
            graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
            graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
            attributes.SetWrapMode(Gdiplus::WrapModeTileFlipXY);
        }
        if (hover) {
            Gdiplus::ColorMatrix matrix;
            for (int row = 0; row < 5; ++row) {
                for (int column = 0; column < 5; ++column)
                    matrix.m[row][column] = kHoverMatrix[row][column];
            }
            attributes.SetColorMatrix(&matrix, Gdiplus::ColorMatrixFlagsDefault, Gdiplus::ColorAdjustTypeDefault);
        }
        const Gdiplus::Rect place(0, 0, scaled ? m_width : imageWidth, scaled ? m_height : imageHeight);
        graphics.DrawImage(m_pImage, place, 0, 0, imageWidth, imageHeight, Gdiplus::UnitPixel,
                           (scaled || hover) ? &attributes : nullptr);
    }
    SelectObject(dc, old);
    DeleteDC(dc);
    return picture;
}

void CPngButton::PreparePictures(HDC reference)
{
    if (m_bPrepared || !m_bHasImage || m_width <= 0 || m_height <= 0)
        return;
    // The parent's look behind the button at its first paint; later changes of the
    // parent's background do not reach the pictures.
    m_bmNormal = RenderPicture(reference, false);
    m_bmPressed = RenderPicture(reference, false);
    m_bmHover = RenderPicture(reference, true);
    if (!m_bmCurrent)
        m_bmCurrent = m_bmNormal;
    m_bPrepared = m_bmNormal && m_bmPressed && m_bmHover;
}

void CPngButton::ReleasePictures()
{
    for (HBITMAP* picture : {&m_bmNormal, &m_bmPressed, &m_bmHover}) {
        if (*picture)
            DeleteObject(*picture);
        *picture = nullptr;
    }
    m_bmCurrent = nullptr;
    m_bPrepared = false;
}

void CPngButton::DrawItem(const DRAWITEMSTRUCT& item)
{
    PreparePictures(item.hDC);
    if (!m_bPrepared)
        return;  // no picture given: nothing is painted
    if (item.itemState & ODS_SELECTED)
        m_bmCurrent = m_bmPressed;
    else
        m_bmCurrent = m_bHover ? m_bmHover : m_bmNormal;
    HDC dc = CreateCompatibleDC(item.hDC);
    HGDIOBJ old = SelectObject(dc, m_bmCurrent);
    BitBlt(item.hDC, 0, 0, m_width, m_height, dc, 0, 0, SRCCOPY);
    SelectObject(dc, old);
    DeleteDC(dc);
}
