// The updater's main window on Windows: a borderless 600 x 400 dialog (at 96 DPI, scaled with the monitor's) hosting the pages in a page view, with two picture buttons.
#pragma once

#include <windows.h>

#include <memory>
#include <set>
#include <string>

#include "PageHost.h"
#include "PageView.h"
#include "PngButton.h"
#include "UiQueue.h"

class CUpdateController;

// Posted to the window when work waits in its UI queue (reports of workers and the transport).
constexpr UINT WM_UPDATE_EVENT = WM_USER + 100;

// The UI queue woken by a message posted to the window.
class CWin32UiQueue : public CUiQueue {
public:
    // Any thread; null detaches the queue from the window.
    void SetWindow(HWND window);

protected:
    bool Wake() override;

private:
    HWND m_hWnd = nullptr;  // read and written under the queue's lock (Wake) or before any post
};

class CUpdaterDlg : public IPageHost, private IPageViewEvents {
public:
    // Window size and the places of the page view and the two buttons, in pixels at 96 DPI;
    // the window scales them with the DPI of the monitor it is on.
    static constexpr int kWidth = 600;
    static constexpr int kHeight = 400;
    static constexpr int kViewTop = 33;
    static constexpr int kViewHeight = 368;
    static constexpr int kButtonSize = 26;
    static constexpr int kCloseX = 570;
    static constexpr int kMinimizeX = 540;
    // Controls and commands.
    static constexpr int IDC_MINIMIZE = 1002;
    static constexpr int IDC_CLOSE = 1003;
    static constexpr UINT IDM_ABOUTBOX = 0x0010;
    // How long the first navigation may go without a document before the run ends: the
    // system cannot show the pages (no HTML engine).
    static constexpr UINT kFirstDocumentMs = 8000;
    static constexpr UINT_PTR kFirstDocumentTimer = 0x4F44;  // beside the workflow's timers 1 to 3

    CUpdaterDlg(std::wstring moduleDir, bool mini, std::unique_ptr<IPageView> view);
    ~CUpdaterDlg() override;
    CUpdaterDlg(const CUpdaterDlg&) = delete;
    CUpdaterDlg& operator=(const CUpdaterDlg&) = delete;

    // Creates the window, runs start-up and the UI loop until the dialog ends, then
    // releases the run's state. False when the window could not be made.
    bool DoModal();

    // IPageHost
    void NavigateTo(const std::string& route) override;
    bool CallScript(const std::string& statement) override;
    void ShowWindow() override;
    void HideWindow() override;
    void EndDialog() override;
    unsigned SetTimer(unsigned timerId, unsigned periodMs) override;
    void KillTimer(unsigned identifier) override;
    void OpenBrowser(const std::string& address) override;
    void PostToUi(std::function<void()> fn) override;
    void Note(const std::string& text) override;

    CUpdateController* Controller() const { return m_pController.get(); }
    HWND Window() const { return m_hWnd; }
    // The DPI the window is laid out for (96 at 100 %).
    UINT Dpi() const { return m_nDpi; }
    // pixels at 96 DPI in the window's DPI.
    int Scale(int pixels) const { return MulDiv(pixels, static_cast<int>(m_nDpi), 96); }

private:
    // IPageViewEvents
    void OnBeforeNavigate(const std::string& address, bool sameDocument) override;
    void OnDocumentComplete(const std::string& address) override;
    void OnTitleChange(const std::string& title) override;
    void OnPageClick(const std::string& id) override;
    void OnNoDocument(const std::string& address) override;

    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    bool OnCreate();
    void OnInitDialog();
    void OnCancel();
    void OnClose();
    void OnMinimize();
    void OnPaintIconic();
    // The page view's place at m_nDpi.
    RECT ViewPlace() const;
    void OnDpiChanged(UINT dpi, const RECT& suggested);
    // No document came after the first navigation: says so (mini mode) and ends the run.
    void OnFirstDocumentMissing();
    void ShowAbout();
    void PaintBackground(HDC dc, int x, int y, int width, int height);
    void StopTimers();
    INT_PTR Result(LRESULT value);

    CPngButton m_btnClose;
    CPngButton m_btnMinimize;
    HICON m_hIcon = nullptr;
    HICON m_hSmallIcon = nullptr;
    HWND m_hWnd = nullptr;
    std::unique_ptr<IPageView> m_browser;
    std::wstring m_strModuleDir;
    std::string m_strModuleFolder;  // m_strModuleDir as UTF-8
    bool m_bMini = false;
    bool m_bHasDocument = false;
    bool m_bNavigated = false;  // the first navigation has been asked for
    bool m_bEnded = false;
    UINT m_nDpi = 96;
    std::unique_ptr<CUpdateController> m_pController;
    std::shared_ptr<CWin32UiQueue> m_pQueue;
    std::set<unsigned> m_timers;
};

// The one dialog: set during start-up, cleared when the window is asked to close.
extern CUpdaterDlg* g_pDialog;
