// A page view standing in for the browser control in window tests: a plain child window that answers like the page set.
#include "StandInPageView.h"

namespace {

constexpr const wchar_t* kClass = L"OrvaneStandInPage";
constexpr UINT WM_DELIVER = WM_APP + 1;

} // namespace

bool CStandInPageView::Create(HWND parent, const RECT& place, IPageViewEvents& events)
{
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &CStandInPageView::WindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    windowClass.lpszClassName = kClass;
    RegisterClassW(&windowClass);  // fails harmlessly when registered already
    m_pEvents = &events;
    m_hWnd = CreateWindowExW(0, kClass, L"", WS_CHILD | WS_VISIBLE, place.left, place.top, place.right - place.left,
                             place.bottom - place.top, parent, nullptr, GetModuleHandleW(nullptr), this);
    return m_hWnd != nullptr;
}

void CStandInPageView::Resize(const RECT& place, unsigned dpi)
{
    m_nDpi = dpi;
    if (m_hWnd)
        MoveWindow(m_hWnd, place.left, place.top, place.right - place.left, place.bottom - place.top, TRUE);
}

bool CStandInPageView::Navigate(const std::string& address)
{
    if (!m_hWnd)
        return false;
    if (m_strFirstAddress.empty())
        m_strFirstAddress = address;
    if (m_bSilent)
        return true;
    m_strPending = address;
    PostMessageW(m_hWnd, WM_DELIVER, 0, 0);
    return true;
}

void CStandInPageView::Deliver()
{
    if (!m_pEvents || m_strPending.empty())
        return;
    std::string address;
    address.swap(m_strPending);
    const auto hash = address.find('#');
    const std::string document = address.substr(0, hash);
    const bool sameDocument = hash != std::string::npos && document == m_strDocument;
    m_pEvents->OnBeforeNavigate(address, sameDocument);
    if (!m_pEvents)
        return;
    if (!sameDocument) {
        m_strDocument = document;
        m_pEvents->OnDocumentComplete(address);
    }
    // The pages set their title to the route name: "home.html#/loading" gives "loading".
    const auto route = address.find("#/");
    if (m_pEvents && route != std::string::npos)
        m_pEvents->OnTitleChange(address.substr(route + 2));
}

bool CStandInPageView::RunScript(const std::string& statement)
{
    if (m_strDocument.empty())
        return false;
    m_strLastStatement = statement;
    return true;
}

void CStandInPageView::Activate()
{
    ++m_nActivations;
    if (m_hWnd)
        SetFocus(m_hWnd);
}

void CStandInPageView::Destroy()
{
    m_pEvents = nullptr;
    if (m_hWnd && IsWindow(m_hWnd))
        DestroyWindow(m_hWnd);
    m_hWnd = nullptr;
}

LRESULT CALLBACK CStandInPageView::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE)
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
    auto* self = reinterpret_cast<CStandInPageView*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_DELIVER:
        if (self)
            self->Deliver();
        return 0;
    case WM_ERASEBKGND: {
        RECT client;
        GetClientRect(window, &client);
        HBRUSH brush = CreateSolidBrush(kColour);
        FillRect(reinterpret_cast<HDC>(wParam), &client, brush);
        DeleteObject(brush);
        return TRUE;
    }
    case WM_LBUTTONUP:
        if (self && self->m_pEvents)
            self->m_pEvents->OnPageClick(self->m_strClickId);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}
