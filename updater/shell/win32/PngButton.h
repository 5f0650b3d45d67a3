// Picture button of the window's top strip: normal, pressed and brightened pictures built once over the strip's background.
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>

namespace Gdiplus {
class Bitmap;
}

class CPngButton {
public:
    // Paints the parent's background into dc, whose (0, 0) is the parent's client point
    // (x, y); the area is w x h.
    using BackgroundPainter = std::function<void(HDC dc, int x, int y, int w, int h)>;

    CPngButton();
    ~CPngButton();
    CPngButton(const CPngButton&) = delete;
    CPngButton& operator=(const CPngButton&) = delete;

    // Gives the button its picture from the program's resource (id, type). The picture
    // holder exists afterwards whatever the result; false when the resource is missing
    // or no picture GDI+ can read.
    bool LoadResourceImage(int id, const char* type);
    bool LoadImageData(const unsigned char* data, std::size_t size);

    // Makes the owner-drawn button control (id) in parent at (x, y). Clicks reach the
    // parent as ordinary BN_CLICKED notifications. The picture is drawn at the button's
    // size: scaled from the PNG, not stretched from a smaller drawing.
    bool Create(HWND parent, int id, int x, int y, int width, int height, BackgroundPainter painter);
    // Moves the button (a new DPI); its pictures are drawn again for the new size.
    void Place(int x, int y, int width, int height);
    // The parent passes its WM_DRAWITEM for this button here.
    void DrawItem(const DRAWITEMSTRUCT& item);
    HWND Window() const { return m_hWnd; }
    bool IsHover() const { return m_bHover; }

private:
    static LRESULT CALLBACK SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    bool IsInside(int x, int y) const;
    void PreparePictures(HDC reference);
    HBITMAP RenderPicture(HDC reference, bool hover);
    void ReleasePictures();
    void ReleaseImage();

    bool m_bPrepared = false;
    bool m_bHover = false;
    bool m_bTracking = false;
    bool m_bHasImage = false;  // LoadResourceImage has been called (picture holder exists)
    Gdiplus::Bitmap* m_pImage = nullptr;  // decoded picture; null when decoding failed
    IStream* m_pStream = nullptr;         // the bytes the picture is read from, kept while it lives
    HBITMAP m_bmNormal = nullptr;
    HBITMAP m_bmPressed = nullptr;
    HBITMAP m_bmHover = nullptr;
    HBITMAP m_bmCurrent = nullptr;
    int m_x = 0;
    int m_y = 0;
    int m_width = 0;
    int m_height = 0;
    BackgroundPainter m_painter;
    HWND m_hWnd = nullptr;
    WNDPROC m_pfnDefault = nullptr;
};
