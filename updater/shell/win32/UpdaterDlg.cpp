// The updater's main window on Windows: a borderless 600 x 400 dialog (at 96 DPI, scaled with the monitor's) hosting the pages in a page view, with two picture buttons.
#include "UpdaterDlg.h"

#include <objidl.h>
#include <gdiplus.h>
#include <shellapi.h>

#include <cstring>

#include "FileUtils.h"
#include "HostProbes.h"
#include "PageAddress.h"
#include "ShellTrace.h"
#include "UpdateController.h"
#include "WideText.h"

CUpdaterDlg* g_pDialog = nullptr;

namespace {

constexpr const wchar_t* kTitle = L"Orvane Upgrade";
constexpr const wchar_t* kBackgroundFile = L"installer/img/start_background.png";
constexpr const wchar_t* kAboutLabel = L"&About Orvane Upgrade...";
constexpr int kIconId = 128;

// Newer than the system the program is built for (Vista); looked up where it is used.
constexpr UINT kDpiChanged = 0x02E0;             // WM_DPICHANGED (per-monitor DPI, Windows 8.1)
constexpr int kDialogScalingOff = 0x0001;        // DDC_DISABLE_ALL (Windows 10 1703)

template <typename Function>
Function UserCall(const char* name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

// The DPI of the monitor the window is on where the system tells it per window (Windows
// 10 1607 and later), otherwise the system's.
UINT WindowDpi(HWND window)
{
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    if (const auto get = UserCall<GetDpiForWindowFn>("GetDpiForWindow")) {
        if (const UINT dpi = get(window))
            return dpi;
    }
    HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen)
        ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// What the user reads when the pages cannot be shown, in their language.
std::wstring NoEngineText(const std::string& detailAddress)
{
    std::string language;
    GetLanguageName(language);
    const bool chinese = language == "CHINESE";
    std::wstring text = chinese ? L"此系统无法显示 Orvane 升级窗口：显示网页所需的系统组件缺失或无法工作。Orvane 升级现在结束。"
                                : L"The Orvane Upgrade window cannot be shown on this system: the system component "
                                  L"that shows its web pages is missing or not working. Orvane Upgrade ends now.";
    if (!detailAddress.empty())
        text += (chinese ? L"\n\n有关 Orvane 及其更新的信息：\n" : L"\n\nAbout Orvane and its updates:\n") + LocaleToWide(detailAddress);
    return text;
}

// The dialog's template: a popup with a system menu and its own taskbar button, no
// caption, no controls (they are made at start-up), placed and sized in pixels later.
// Not visible: the window stays hidden until the workflow shows it.
struct alignas(DWORD) DialogTemplate {
    DLGTEMPLATE header;
    WORD menu = 0;
    WORD windowClass = 0;
    WORD title = 0;
};

} // namespace

void CWin32UiQueue::SetWindow(HWND window)
{
    m_hWnd = window;
}

bool CWin32UiQueue::Wake()
{
    return m_hWnd && PostMessageW(m_hWnd, WM_UPDATE_EVENT, 0, 0);
}

CUpdaterDlg::CUpdaterDlg(std::wstring moduleDir, bool mini, std::unique_ptr<IPageView> view)
    : m_browser(std::move(view)),
      m_strModuleDir(std::move(moduleDir)),
      m_bMini(mini),
      m_pQueue(std::make_shared<CWin32UiQueue>())
{
    m_strModuleFolder = ToNarrow(m_strModuleDir);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    m_hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconId), IMAGE_ICON,
                                            GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    m_hSmallIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconId), IMAGE_ICON,
                                                 GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
}

CUpdaterDlg::~CUpdaterDlg()
{
    m_pQueue->Close();
    StopTimers();
    // Releases the transport and both configuration documents.
    m_pController.reset();
    if (m_browser)
        m_browser->Destroy();
    if (m_hWnd) {
        SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, 0);
        DestroyWindow(m_hWnd);
        m_hWnd = nullptr;
    }
    m_pQueue->SetWindow(nullptr);
    if (m_hIcon)
        DestroyIcon(m_hIcon);
    if (m_hSmallIcon)
        DestroyIcon(m_hSmallIcon);
    if (g_pDialog == this)
        g_pDialog = nullptr;
}

bool CUpdaterDlg::DoModal()
{
    if (!OnCreate())
        return false;
    MSG msg;
    while (!m_bEnded) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got <= 0) {
            if (got == 0)
                PostQuitMessage(static_cast<int>(msg.wParam));  // for whoever runs the next loop
            break;
        }
        if (m_browser && m_browser->TranslateAccelerator(msg))
            continue;
        if (IsDialogMessageW(m_hWnd, &msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // Ended: no queued report, timer or page event reaches the run from here on.
    if (g_pDialog == this)
        g_pDialog = nullptr;
    m_pQueue->Close();
    StopTimers();
    if (m_pController)
        m_pController->Shutdown();
    Trace("exit");
    return true;
}

bool CUpdaterDlg::OnCreate()
{
    DialogTemplate layout{};
    // No frame: the strip is the window's edge.
    layout.header.style = WS_POPUP | WS_SYSMENU | WS_CLIPCHILDREN;
    layout.header.dwExtendedStyle = WS_EX_APPWINDOW;
    layout.header.cdit = 0;
    m_hWnd = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), &layout.header, nullptr, &CUpdaterDlg::DialogProc,
                                        reinterpret_cast<LPARAM>(this));
    return m_hWnd != nullptr;
}

INT_PTR CALLBACK CUpdaterDlg::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<CUpdaterDlg*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, lParam);
        self->m_hWnd = window;
        self->OnInitDialog();
        return FALSE;  // the focus stays where start-up put it
    }
    auto* self = reinterpret_cast<CUpdaterDlg*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    return self ? self->OnMessage(message, wParam, lParam) : FALSE;
}

INT_PTR CUpdaterDlg::Result(LRESULT value)
{
    SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, value);
    return TRUE;
}

void CUpdaterDlg::OnInitDialog()
{
    // The window lays itself out at every DPI; the dialog manager's own scaling (by the
    // template's font) would fight it.
    using SetDialogDpiChangeBehaviorFn = BOOL(WINAPI*)(HWND, int, int);
    if (const auto setBehaviour = UserCall<SetDialogDpiChangeBehaviorFn>("SetDialogDpiChangeBehavior"))
        setBehaviour(m_hWnd, kDialogScalingOff, kDialogScalingOff);
    // The whole window is 600 x 400 pixels at 96 DPI, centred on the work area of the
    // monitor it starts on (the main one).
    m_nDpi = WindowDpi(m_hWnd);
    RECT work{};
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (GetMonitorInfoW(MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTOPRIMARY), &monitor))
        work = monitor.rcWork;
    else if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0))
        work = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    const int x = work.left + (work.right - work.left - Scale(kWidth)) / 2;
    const int y = work.top + (work.bottom - work.top - Scale(kHeight)) / 2;
    SetWindowPos(m_hWnd, nullptr, x, y, Scale(kWidth), Scale(kHeight), SWP_NOZORDER | SWP_NOACTIVATE);

    m_btnClose.LoadResourceImage(145, "PNG");
    m_btnMinimize.LoadResourceImage(146, "PNG");

    if (HMENU menu = GetSystemMenu(m_hWnd, FALSE)) {
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, kAboutLabel);
    }
    if (m_hIcon)
        SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    if (m_hSmallIcon)
        SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hSmallIcon));
    SetWindowTextW(m_hWnd, kTitle);

    m_pQueue->SetWindow(m_hWnd);
    m_pQueue->Resume();  // what was posted before the window existed
    g_pDialog = this;
    m_pController = std::make_unique<CUpdateController>(*this);

    if (m_browser && !m_browser->Create(m_hWnd, ViewPlace(), *this))
        Trace("page-view-failed");
    auto painter = [this](HDC dc, int px, int py, int w, int h) { PaintBackground(dc, px, py, w, h); };
    const int button = Scale(kButtonSize);
    m_btnClose.Create(m_hWnd, IDC_CLOSE, Scale(kCloseX), 0, button, button, painter);
    m_btnMinimize.Create(m_hWnd, IDC_MINIMIZE, Scale(kMinimizeX), 0, button, button, painter);

    Trace("start", m_bMini ? "mini" : "background");
    m_pController->Initialise(m_strModuleDir, m_bMini);
}

RECT CUpdaterDlg::ViewPlace() const
{
    return RECT{0, Scale(kViewTop), Scale(kWidth), Scale(kViewTop + kViewHeight)};
}

void CUpdaterDlg::OnDpiChanged(UINT dpi, const RECT& suggested)
{
    if (dpi == 0)
        return;
    Trace("dpi", std::to_string(dpi));
    m_nDpi = dpi;
    // Where the system suggests (it keeps the window under the pointer while dragged), at
    // the size for the new DPI; then everything inside, drawn afresh for it.
    SetWindowPos(m_hWnd, nullptr, suggested.left, suggested.top, Scale(kWidth), Scale(kHeight),
                 SWP_NOZORDER | SWP_NOACTIVATE);
    if (m_browser)
        m_browser->Resize(ViewPlace(), dpi);
    const int button = Scale(kButtonSize);
    m_btnClose.Place(Scale(kCloseX), 0, button, button);
    m_btnMinimize.Place(Scale(kMinimizeX), 0, button, button);
    RedrawWindow(m_hWnd, nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_ALLCHILDREN);
}

void CUpdaterDlg::PaintBackground(HDC dc, int x, int y, int width, int height)
{
    // Read at each paint: a missing file leaves the area as it is.
    Gdiplus::Image picture(kBackgroundFile);
    if (picture.GetLastStatus() != Gdiplus::Ok || picture.GetWidth() == 0 || picture.GetHeight() == 0)
        return;
    Gdiplus::Graphics graphics(dc);
    // Stretched over the whole window at its size for this DPI; the edges repeat the
    // picture's own edge pixels instead of fading into nothing.
    Gdiplus::ImageAttributes attributes;
    attributes.SetWrapMode(Gdiplus::WrapModeTileFlipXY);
    RECT client{};
    GetClientRect(m_hWnd, &client);
    const Gdiplus::Rect target(-x, -y, client.right, client.bottom);
    graphics.DrawImage(&picture, target, 0, 0, static_cast<INT>(picture.GetWidth()),
                       static_cast<INT>(picture.GetHeight()), Gdiplus::UnitPixel, &attributes);
    (void)width;
    (void)height;
}

INT_PTR CUpdaterDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_NCHITTEST:
        // The strip drags the window like a title bar (the view and the buttons answer
        // for themselves).
        return Result(HTCAPTION);
    case WM_ERASEBKGND: {
        RECT client{};
        GetClientRect(m_hWnd, &client);
        PaintBackground(reinterpret_cast<HDC>(wParam), 0, 0, client.right, client.bottom);
        return Result(TRUE);
    }
    case WM_PAINT:
        if (IsIconic(m_hWnd)) {
            OnPaintIconic();
            return Result(0);
        }
        return FALSE;
    case WM_QUERYDRAGICON:
        return reinterpret_cast<INT_PTR>(m_hIcon);
    case WM_DRAWITEM: {
        const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        if (item->CtlID == static_cast<UINT>(IDC_CLOSE))
            m_btnClose.DrawItem(*item);
        else if (item->CtlID == static_cast<UINT>(IDC_MINIMIZE))
            m_btnMinimize.DrawItem(*item);
        else
            return FALSE;
        return Result(TRUE);
    }
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == IDM_ABOUTBOX) {
            ShowAbout();
            return Result(0);
        }
        return FALSE;
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == IDC_CLOSE) {
            Trace("button", "close");
            OnCancel();
        } else if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == IDC_MINIMIZE) {
            Trace("button", "minimise");
            OnMinimize();
        } else if (LOWORD(wParam) == IDCANCEL) {
            OnCancel();  // Esc, as in any dialog
        }
        return Result(0);
    case WM_CLOSE:
        OnClose();
        return Result(0);
    case kDpiChanged:
        // Moved to a monitor of another DPI (or its scale was changed).
        OnDpiChanged(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
        return Result(0);
    case WM_TIMER: {
        if (wParam == kFirstDocumentTimer) {
            ::KillTimer(m_hWnd, kFirstDocumentTimer);
            if (!m_bEnded && !m_bHasDocument)
                OnFirstDocumentMissing();
            return Result(0);
        }
        const auto timerId = static_cast<unsigned>(wParam);
        if (m_bEnded || !m_timers.count(timerId))
            return FALSE;
        Trace("timer", std::to_string(timerId));
        m_pController->OnTimer(timerId);
        return Result(0);
    }
    case WM_UPDATE_EVENT:
        m_pQueue->RunPending();
        return Result(0);
    default:
        return FALSE;
    }
}

void CUpdaterDlg::OnPaintIconic()
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(m_hWnd, &paint);
    SendMessageW(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client{};
    GetClientRect(m_hWnd, &client);
    const int cx = GetSystemMetrics(SM_CXICON);
    const int cy = GetSystemMetrics(SM_CYICON);
    if (m_hIcon)
        DrawIcon(dc, (client.right - cx + 1) / 2, (client.bottom - cy + 1) / 2, m_hIcon);
    EndPaint(m_hWnd, &paint);
}

void CUpdaterDlg::NavigateTo(const std::string& route)
{
    const std::string address = PageAddress(m_strModuleFolder, route, AddressText::Literal);
    Trace("navigate", address);
    if (m_browser)
        m_browser->Navigate(address);
    if (!m_bNavigated) {
        // The pages show the window; without a first document it would stay hidden for
        // good, holding the work folder's lock.
        m_bNavigated = true;
        if (!m_bHasDocument)
            ::SetTimer(m_hWnd, kFirstDocumentTimer, kFirstDocumentMs, nullptr);
    }
}

bool CUpdaterDlg::CallScript(const std::string& statement)
{
    const bool ran = m_browser && m_browser->RunScript(statement);
    Trace(ran ? "script" : "script-nodoc", statement);
    return ran;
}

void CUpdaterDlg::ShowWindow()
{
    Trace("show");
    ::ShowWindow(m_hWnd, SW_SHOW);
    BringWindowToTop(m_hWnd);
    if (m_browser)
        m_browser->Activate();
}

void CUpdaterDlg::HideWindow()
{
    Trace("hide");
    ::ShowWindow(m_hWnd, SW_HIDE);
}

void CUpdaterDlg::EndDialog()
{
    if (m_bEnded)
        return;
    Trace("end");
    m_bEnded = true;
    // Wakes the UI loop, which then sees the end.
    PostMessageW(m_hWnd, WM_NULL, 0, 0);
}

unsigned CUpdaterDlg::SetTimer(unsigned timerId, unsigned periodMs)
{
    if (timerId == 0)
        return 0;
    // Starting a timer that runs already restarts it with the new period.
    if (!::SetTimer(m_hWnd, timerId, periodMs, nullptr))
        return 0;
    m_timers.insert(timerId);
    Trace("timer-start", std::to_string(timerId) + " " + std::to_string(periodMs));
    return timerId;
}

void CUpdaterDlg::KillTimer(unsigned identifier)
{
    if (!m_timers.erase(identifier))
        return;
    Trace("timer-stop", std::to_string(identifier));
    ::KillTimer(m_hWnd, identifier);
}

void CUpdaterDlg::StopTimers()
{
    ::KillTimer(m_hWnd, kFirstDocumentTimer);
    for (unsigned timerId : m_timers)
        ::KillTimer(m_hWnd, timerId);
    m_timers.clear();
}

void CUpdaterDlg::OpenBrowser(const std::string& address)
{
    Trace("browser", address);
    if (address.empty())
        return;
    const std::wstring wide = LocaleToWide(address);
    ShellExecuteW(nullptr, nullptr, wide.c_str(), nullptr, nullptr, SW_SHOW);
}

void CUpdaterDlg::Note(const std::string& text)
{
    Trace("note", text);
}

void CUpdaterDlg::PostToUi(std::function<void()> fn)
{
    m_pQueue->Post(std::move(fn));
}

void CUpdaterDlg::OnCancel()
{
    EndDialog();
}

void CUpdaterDlg::OnClose()
{
    Trace("close");
    g_pDialog = nullptr;
    OnCancel();
}

void CUpdaterDlg::OnMinimize()
{
    Trace("minimise");
    CloseWindow(m_hWnd);
}

void CUpdaterDlg::ShowAbout()
{
    Trace("about");
    const std::wstring text = std::wstring(L"Orvane Upgrade\nFinds, downloads and installs new versions of Orvane.\nVersion ") +
                              LocaleToWide(ORVANE_PRODUCT_VERSION);
    MessageBoxW(m_hWnd, text.c_str(), L"About Orvane Upgrade", MB_OK | MB_ICONINFORMATION);
}

void CUpdaterDlg::OnBeforeNavigate(const std::string& address, bool sameDocument)
{
    Trace(sameDocument ? "route" : "before-navigate", address);
}

void CUpdaterDlg::OnDocumentComplete(const std::string& address)
{
    if (!m_bHasDocument)
        ::KillTimer(m_hWnd, kFirstDocumentTimer);
    m_bHasDocument = true;
    Trace("document-complete", address);
}

void CUpdaterDlg::OnTitleChange(const std::string& title)
{
    Trace("title", title);
    if (m_bEnded)
        return;
    m_pController->OnTitleChange(title);
}

void CUpdaterDlg::OnPageClick(const std::string& id)
{
    Trace("click", id);
    if (m_bEnded || id.empty())
        return;  // elements without an id do nothing
    m_pController->OnPageClick(id);
}

void CUpdaterDlg::OnNoDocument(const std::string& address)
{
    // The view's own note (a later navigation that stays without a document); the first
    // one ends the run through kFirstDocumentTimer.
    Trace("no-document", address);
}

void CUpdaterDlg::OnFirstDocumentMissing()
{
    Trace("no-engine");
    // Nothing of the run goes on behind the message: no timer, no report, no page event.
    EndDialog();
    StopTimers();
    m_pQueue->Close();
    // A background run has shown nothing and ends as quietly; a run the user started
    // (mini mode) says why nothing appears, and where to read about the update instead.
    if (!m_bMini)
        return;
    const std::wstring text = NoEngineText(m_pController ? m_pController->DetailAddress() : std::string());
    // Owned by no window (the dialog is hidden), so it has a taskbar button of its own.
    MessageBoxW(nullptr, text.c_str(), kTitle, MB_OK | MB_ICONWARNING | MB_SETFOREGROUND | MB_TASKMODAL);
    Trace("no-engine-answered");
}
