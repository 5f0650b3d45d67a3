// The updater's main window: a borderless 600 x 400 window hosting the pages in a web view, with two picture buttons.
#include "UpdaterDlg.h"

#include <gio/gio.h>

#include "FileUtils.h"
#include "Locale.h"
#include "PageAddress.h"
#include "PageSettings.h"
#include "Resources.h"
#include "ShellTrace.h"
#include "UpdateController.h"

CUpdaterDlg* g_pDialog = nullptr;

namespace {

constexpr const char* kTitle = "Orvane Upgrade";
constexpr const char* kBackgroundFile = "installer/img/start_background.png";
constexpr const char* kClickHandler = "orvaneClick";

// Reports every click in the document, whatever element it lands on, with the id of
// the clicked element ("" when it has none). Capturing, so pages cannot swallow it.
constexpr const char* kClickScript =
    "document.addEventListener('click', function (event) {"
    "  var id = '';"
    "  try { var target = event.target; if (target && typeof target.id === 'string') id = target.id; } catch (e) {}"
    "  try { window.webkit.messageHandlers." "orvaneClick" ".postMessage(id); } catch (e) {}"
    "}, true);";

// Keys with which a browser would go to another document or reload this one: the pages are
// one document whose script state and route the run depends on. Those that WebKitGTK binds
// in any version are swallowed with the rest.
bool IsNavigationKey(guint keyval, guint state)
{
    const guint modifiers = state & gtk_accelerator_get_default_mod_mask();
    switch (keyval) {
    case GDK_KEY_Left:
    case GDK_KEY_Right:
    case GDK_KEY_KP_Left:
    case GDK_KEY_KP_Right:
    case GDK_KEY_Home:
        return modifiers == GDK_MOD1_MASK;
    case GDK_KEY_F5:
    case GDK_KEY_Back:
    case GDK_KEY_Forward:
    case GDK_KEY_Reload:
    case GDK_KEY_Refresh:
    case GDK_KEY_HomePage:
        return true;
    case GDK_KEY_r:
    case GDK_KEY_R:
        return (modifiers & GDK_CONTROL_MASK) != 0;
    default:
        return false;
    }
}

GdkPixbuf* PixbufFromResource(const char* type, int id)
{
    const auto bytes = FindResourceData(type, id);
    if (bytes.empty())
        return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf)
            g_object_ref(pixbuf);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return pixbuf;
}

} // namespace

bool CGtkUiQueue::Wake()
{
    // The idle source holds the queue, not the window, so it is safe whenever it runs.
    auto* hold = new std::shared_ptr<CUiQueue>(shared_from_this());
    g_idle_add_full(G_PRIORITY_DEFAULT, Dispatch, hold,
                    [](gpointer p) { delete static_cast<std::shared_ptr<CUiQueue>*>(p); });
    return true;
}

gboolean CGtkUiQueue::Dispatch(gpointer data)
{
    (*static_cast<std::shared_ptr<CUiQueue>*>(data))->RunPending();
    return G_SOURCE_REMOVE;
}

CUpdaterDlg::CUpdaterDlg(std::wstring moduleDir, bool mini)
    : m_strModuleDir(std::move(moduleDir)), m_bMini(mini), m_pQueue(std::make_shared<CGtkUiQueue>())
{
    m_strModuleFolder = ToNarrow(m_strModuleDir);
    m_hIcon = PixbufFromResource("ICON", 128);
}

CUpdaterDlg::~CUpdaterDlg()
{
    m_pQueue->Close();
    for (auto& [id, timer] : m_timers)
        g_source_remove(timer.first);
    m_timers.clear();
    // Releases the transport and both configuration documents.
    m_pController.reset();
    if (m_pWindow) {
        if (m_browser) {
            g_signal_handlers_disconnect_by_data(m_browser, this);
            g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(m_browser), this);
        }
        g_signal_handlers_disconnect_by_data(m_pWindow, this);
        gtk_widget_destroy(m_pWindow);
        m_pWindow = nullptr;
    }
    if (m_hIcon)
        g_object_unref(m_hIcon);
    if (m_pLoop)
        g_main_loop_unref(m_pLoop);
    if (g_pDialog == this)
        g_pDialog = nullptr;
}

bool CUpdaterDlg::DoModal()
{
    if (!OnCreate())
        return false;
    OnInitDialog();
    if (!m_bEnded) {
        m_pLoop = g_main_loop_new(nullptr, FALSE);
        g_main_loop_run(m_pLoop);
    }
    // Ended: no queued report, timer or page event reaches the run from here on.
    if (g_pDialog == this)
        g_pDialog = nullptr;
    m_pQueue->Close();
    for (auto& [id, timer] : m_timers)
        g_source_remove(timer.first);
    m_timers.clear();
    if (m_pController)
        m_pController->Shutdown();
    if (m_pWindow)
        gtk_widget_hide(m_pWindow);
    Trace("exit");
    return true;
}

bool CUpdaterDlg::OnCreate()
{
    m_pWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!m_pWindow)
        return false;
    gtk_window_set_decorated(GTK_WINDOW(m_pWindow), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(m_pWindow), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(m_pWindow), kWidth, kHeight);
    gtk_window_set_position(GTK_WINDOW(m_pWindow), GTK_WIN_POS_CENTER);
    g_signal_connect(m_pWindow, "delete-event", G_CALLBACK(OnDeleteEvent), this);
    g_signal_connect(m_pWindow, "key-press-event", G_CALLBACK(OnKeyPress), this);

    // The layout keeps the window at exactly 600 x 400 with the view at (0, 33).
    m_pLayout = gtk_layout_new(nullptr, nullptr);
    gtk_widget_set_size_request(m_pLayout, kWidth, kHeight);
    gtk_layout_set_size(GTK_LAYOUT(m_pLayout), kWidth, kHeight);
    gtk_widget_add_events(m_pLayout, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(m_pLayout, "draw", G_CALLBACK(OnStripDraw), this);
    g_signal_connect(m_pLayout, "button-press-event", G_CALLBACK(OnStripPress), this);
    gtk_container_add(GTK_CONTAINER(m_pWindow), m_pLayout);

    m_btnClose.LoadResourceImage(145, "PNG");
    m_btnMinimize.LoadResourceImage(146, "PNG");
    return true;
}

void CUpdaterDlg::OnInitDialog()
{
    if (m_hIcon)
        gtk_window_set_icon(GTK_WINDOW(m_pWindow), m_hIcon);
    gtk_window_set_title(GTK_WINDOW(m_pWindow), kTitle);

    g_pDialog = this;
    m_pController = std::make_unique<CUpdateController>(*this);

    m_browser = CreateWebView();
    gtk_widget_set_size_request(GTK_WIDGET(m_browser), kWidth, kViewHeight);
    gtk_layout_put(GTK_LAYOUT(m_pLayout), GTK_WIDGET(m_browser), 0, kViewTop);
    auto painter = [this](cairo_t* cr) { PaintBackground(cr); };
    GtkWidget* close = m_btnClose.Create(kCloseX, 0, kButtonSize, kButtonSize, painter, [this] {
        Trace("button", "close");
        OnCancel();
    });
    GtkWidget* minimize = m_btnMinimize.Create(kMinimizeX, 0, kButtonSize, kButtonSize, painter, [this] {
        Trace("button", "minimise");
        OnMinimize();
    });
    gtk_layout_put(GTK_LAYOUT(m_pLayout), close, kCloseX, 0);
    gtk_layout_put(GTK_LAYOUT(m_pLayout), minimize, kMinimizeX, 0);
    // Everything but the window itself is shown: the window stays hidden until the
    // workflow shows it.
    gtk_widget_show_all(m_pLayout);
    gtk_widget_realize(m_pWindow);

    Trace("start", m_bMini ? "mini" : "background");
    m_pController->Initialise(m_strModuleDir, m_bMini);
}

WebKitWebView* CUpdaterDlg::CreateWebView()
{
    // Nothing of the pages is kept on disk between runs.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    const std::string language = LanguageTagFromLocale(MessagesLocaleName());
    if (!language.empty()) {
        const gchar* languages[] = {language.c_str(), nullptr};
        webkit_web_context_set_preferred_languages(context, languages);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, (std::string("script-message-received::") + kClickHandler).c_str(),
                     G_CALLBACK(OnScriptMessage), this);
    webkit_user_content_manager_register_script_message_handler(content, kClickHandler);
    WebKitUserScript* script = webkit_user_script_new(kClickScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    WebKitSettings* settings = NewPageSettings();

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(context);
    g_signal_connect(view, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), this);
    g_signal_connect(view, "notify::title", G_CALLBACK(OnTitleNotify), this);
    // The view's own menu offers Back, Forward, Stop and Reload: the pages have no menu.
    g_signal_connect(view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                          WebKitHitTestResult*, gpointer) { return gboolean(TRUE); }),
                     nullptr);
    return view;
}

void CUpdaterDlg::PaintBackground(cairo_t* cr)
{
    // Read at each paint, like the window's erase step: a missing file leaves the area as it is.
    GdkPixbuf* picture = gdk_pixbuf_new_from_file(kBackgroundFile, nullptr);
    if (!picture)
        return;
    const int width = gdk_pixbuf_get_width(picture);
    const int height = gdk_pixbuf_get_height(picture);
    if (width > 0 && height > 0) {
        cairo_save(cr);
        cairo_scale(cr, static_cast<double>(kWidth) / width, static_cast<double>(kHeight) / height);
        gdk_cairo_set_source_pixbuf(cr, picture, 0, 0);
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    g_object_unref(picture);
}

void CUpdaterDlg::NavigateTo(const std::string& route)
{
    const std::string address = PageAddress(m_strModuleFolder, route);
    Trace("navigate", address);
    webkit_web_view_load_uri(m_browser, address.c_str());
}

bool CUpdaterDlg::CallScript(const std::string& statement)
{
    if (!m_browser || !m_bHasDocument) {
        Trace("script-nodoc", statement);
        return false;
    }
    Trace("script", statement);
    // The statement's value and any script error are of no interest.
    webkit_web_view_evaluate_javascript(m_browser, statement.c_str(), static_cast<gssize>(statement.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return true;
}

void CUpdaterDlg::ShowWindow()
{
    Trace("show");
    gtk_widget_show(m_pWindow);
    if (GdkWindow* window = gtk_widget_get_window(m_pWindow))
        gdk_window_raise(window);
}

void CUpdaterDlg::HideWindow()
{
    Trace("hide");
    gtk_widget_hide(m_pWindow);
}

void CUpdaterDlg::EndDialog()
{
    if (m_bEnded)
        return;
    Trace("end");
    m_bEnded = true;
    if (m_pLoop)
        g_main_loop_quit(m_pLoop);
}

unsigned CUpdaterDlg::SetTimer(unsigned timerId, unsigned periodMs)
{
    if (timerId == 0)
        return 0;
    // Starting a timer that runs already restarts it with the new period.
    if (auto found = m_timers.find(timerId); found != m_timers.end()) {
        g_source_remove(found->second.first);
        m_timers.erase(found);
    }
    auto source = std::make_unique<TimerSource>(TimerSource{this, timerId});
    const guint tag = g_timeout_add_full(G_PRIORITY_DEFAULT, periodMs, OnTimerTick, source.get(), nullptr);
    m_timers.emplace(timerId, std::make_pair(tag, std::move(source)));
    Trace("timer-start", std::to_string(timerId) + " " + std::to_string(periodMs));
    return timerId;
}

void CUpdaterDlg::KillTimer(unsigned identifier)
{
    auto found = m_timers.find(identifier);
    if (found == m_timers.end())
        return;
    Trace("timer-stop", std::to_string(identifier));
    g_source_remove(found->second.first);
    m_timers.erase(found);
}

gboolean CUpdaterDlg::OnTimerTick(gpointer data)
{
    // The tick may stop this very timer, which frees data: read it first.
    CUpdaterDlg* self = static_cast<TimerSource*>(data)->dialog;
    const unsigned timerId = static_cast<TimerSource*>(data)->timerId;
    if (self->m_bEnded)
        return G_SOURCE_CONTINUE;
    Trace("timer", std::to_string(timerId));
    self->m_pController->OnTimer(timerId);
    return G_SOURCE_CONTINUE;
}

void CUpdaterDlg::OpenBrowser(const std::string& address)
{
    Trace("browser", address);
    if (!address.empty())
        g_app_info_launch_default_for_uri(address.c_str(), nullptr, nullptr);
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
    gtk_window_iconify(GTK_WINDOW(m_pWindow));
}

void CUpdaterDlg::ShowAbout()
{
    Trace("about");
    GtkWidget* about = gtk_about_dialog_new();
    gtk_window_set_transient_for(GTK_WINDOW(about), GTK_WINDOW(m_pWindow));
    gtk_window_set_modal(GTK_WINDOW(about), TRUE);
    gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(about), kTitle);
    gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(about), "1.0.0.1");
    gtk_about_dialog_set_comments(GTK_ABOUT_DIALOG(about), "Orvane Install File");
    if (m_hIcon)
        gtk_about_dialog_set_logo(GTK_ABOUT_DIALOG(about), m_hIcon);
    g_signal_connect(about, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(about);
}

gboolean CUpdaterDlg::OnStripDraw(GtkWidget*, cairo_t* cr, gpointer data)
{
    static_cast<CUpdaterDlg*>(data)->PaintBackground(cr);
    return FALSE;  // the children draw over it
}

gboolean CUpdaterDlg::OnStripPress(GtkWidget*, GdkEventButton* event, gpointer data)
{
    auto* self = static_cast<CUpdaterDlg*>(data);
    if (event->type != GDK_BUTTON_PRESS)
        return FALSE;
    if (event->button == GDK_BUTTON_PRIMARY) {
        // The strip drags the window like a title bar.
        gtk_window_begin_move_drag(GTK_WINDOW(self->m_pWindow), static_cast<gint>(event->button),
                                   static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
        return TRUE;
    }
    if (event->button == GDK_BUTTON_SECONDARY) {
        GtkWidget* menu = gtk_menu_new();
        GtkWidget* item = gtk_menu_item_new_with_label("About");
        g_signal_connect_swapped(item, "activate", G_CALLBACK(+[](gpointer p) {
                                     static_cast<CUpdaterDlg*>(p)->ShowAbout();
                                 }),
                                 self);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        gtk_widget_show_all(menu);
        gtk_menu_attach_to_widget(GTK_MENU(menu), self->m_pLayout, nullptr);
        // The menu goes when it closes.
        g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                             g_idle_add([](gpointer m) { gtk_widget_destroy(GTK_WIDGET(m)); return G_SOURCE_REMOVE; },
                                        shell);
                         }),
                         nullptr);
        gtk_menu_popup_at_pointer(GTK_MENU(menu), reinterpret_cast<GdkEvent*>(event));
        return TRUE;
    }
    return FALSE;
}

gboolean CUpdaterDlg::OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer data)
{
    static_cast<CUpdaterDlg*>(data)->OnClose();
    return TRUE;  // the window goes with the dialog, after the UI loop
}

gboolean CUpdaterDlg::OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer data)
{
    // Alt+F4 closes the window even where no window manager offers it.
    if (event->keyval == GDK_KEY_F4 && (event->state & GDK_MOD1_MASK)) {
        static_cast<CUpdaterDlg*>(data)->OnClose();
        return TRUE;
    }
    // The window sees keys before the view does.
    return IsNavigationKey(event->keyval, event->state) ? TRUE : FALSE;
}

gboolean CUpdaterDlg::OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data)
{
    auto* self = static_cast<CUpdaterDlg*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* target = request ? webkit_uri_request_get_uri(request) : nullptr;
    const char* current = webkit_web_view_get_uri(view);
    const std::string targetText = target ? target : "";
    // A route change inside the loaded document keeps it (and its click subscription);
    // any other navigation drops the subscription until its document is complete.
    const bool reload = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_RELOAD;
    const bool sameDocument = self->m_bHasDocument && current && !reload &&
                              targetText.find('#') != std::string::npos &&
                              AddressWithoutFragment(targetText) == AddressWithoutFragment(current);
    if (!sameDocument)
        self->m_bSubscribed = false;
    Trace(sameDocument ? "route" : "before-navigate", targetText);
    return FALSE;
}

void CUpdaterDlg::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    auto* self = static_cast<CUpdaterDlg*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
        self->m_bHasDocument = true;
    } else if (event == WEBKIT_LOAD_FINISHED) {
        self->m_bSubscribed = true;
        const char* uri = webkit_web_view_get_uri(view);
        Trace("document-complete", uri ? uri : "");
    }
}

void CUpdaterDlg::OnTitleNotify(GObject* object, GParamSpec*, gpointer data)
{
    auto* self = static_cast<CUpdaterDlg*>(data);
    const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(object));
    const std::string text = title ? title : "";
    Trace("title", text);
    if (self->m_bEnded)
        return;
    self->m_pController->OnTitleChange(text);
}

void CUpdaterDlg::OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
{
    auto* self = static_cast<CUpdaterDlg*>(data);
    std::string id;
    if (JSCValue* value = webkit_javascript_result_get_js_value(result); value && jsc_value_is_string(value)) {
        gchar* text = jsc_value_to_string(value);
        id = text ? text : "";
        g_free(text);
    }
    if (!self->m_bSubscribed) {
        Trace("click-dropped", id);
        return;
    }
    Trace("click", id);
    if (self->m_bEnded || id.empty())
        return;  // elements without an id do nothing
    self->m_pController->OnPageClick(id);
}
