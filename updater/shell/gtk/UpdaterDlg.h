// The updater's main window: a borderless 600 x 400 window hosting the pages in a web view, with two picture buttons.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "PageHost.h"
#include "PngButton.h"
#include "UiQueue.h"

class CUpdateController;

// The UI queue woken by a GLib idle source of the default main context.
class CGtkUiQueue : public CUiQueue {
protected:
    bool Wake() override;

private:
    static gboolean Dispatch(gpointer self);
};

class CUpdaterDlg : public IPageHost {
public:
    // Window size and the places of the web view and the two buttons.
    static constexpr int kWidth = 600;
    static constexpr int kHeight = 400;
    static constexpr int kViewTop = 33;
    static constexpr int kViewHeight = 368;
    static constexpr int kButtonSize = 26;
    static constexpr int kCloseX = 570;
    static constexpr int kMinimizeX = 540;

    CUpdaterDlg(std::wstring moduleDir, bool mini);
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
    GtkWidget* Window() const { return m_pWindow; }

private:
    bool OnCreate();
    void OnInitDialog();
    void OnCancel();
    void OnClose();
    void OnMinimize();
    void ShowAbout();
    void PaintBackground(cairo_t* cr);
    WebKitWebView* CreateWebView();

    static gboolean OnStripDraw(GtkWidget*, cairo_t* cr, gpointer self);
    static gboolean OnStripPress(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer self);
    static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
    static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void OnTitleNotify(GObject*, GParamSpec*, gpointer self);
    static void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
    static gboolean OnTimerTick(gpointer data);

    CPngButton m_btnClose;
    CPngButton m_btnMinimize;
    GdkPixbuf* m_hIcon = nullptr;
    GtkWidget* m_pWindow = nullptr;
    GtkWidget* m_pLayout = nullptr;
    WebKitWebView* m_browser = nullptr;
    std::wstring m_strModuleDir;
    std::string m_strModuleFolder;        // m_strModuleDir as file-system bytes
    bool m_bMini = false;
    bool m_bHasDocument = false;          // a document has been committed in the view
    bool m_bSubscribed = false;           // page clicks are delivered (document complete, no navigation since)
    bool m_bEnded = false;
    GMainLoop* m_pLoop = nullptr;
    std::unique_ptr<CUpdateController> m_pController;
    std::shared_ptr<CUiQueue> m_pQueue;
    struct TimerSource {
        CUpdaterDlg* dialog;
        unsigned timerId;
    };
    std::map<unsigned, std::pair<guint, std::unique_ptr<TimerSource>>> m_timers;
};

// The one dialog: set during start-up, cleared when the window is asked to close.
extern CUpdaterDlg* g_pDialog;
