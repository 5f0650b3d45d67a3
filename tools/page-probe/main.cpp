// Page probe: loads the page set in a web view of the updater's size and prints where elements are drawn.
//
//   page-probe INSTALLER_FOLDER STEP...
//
// Steps, run in order:
//   go ROUTE        show home.html#/ROUTE and wait until the page reports ROUTE as its title
//   run STATEMENT   run one script statement in the page
//   rect ID         print "ID X Y" (centre of the element, view pixels) or "ID -" when it is not drawn
// The view is 600 x 368 like the updater's, with the same file access; it is never shown.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>
#include <vector>

#include "PageSettings.h"

namespace {

struct Probe {
    WebKitWebView* view = nullptr;
    std::string folder;
    std::vector<std::string> steps;
    size_t next = 0;
    std::string waitTitle;
    int status = 0;
    GMainLoop* loop = nullptr;
};

void RunNext(Probe* probe);

void OnRect(GObject* object, GAsyncResult* result, gpointer data)
{
    auto* probe = static_cast<Probe*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
    if (!value) {
        std::fprintf(stderr, "page-probe: %s\n", error ? error->message : "script failed");
        g_clear_error(&error);
        probe->status = 1;
        g_main_loop_quit(probe->loop);
        return;
    }
    gchar* text = jsc_value_to_string(value);
    std::printf("%s\n", text);
    std::fflush(stdout);
    g_free(text);
    g_object_unref(value);
    RunNext(probe);
}

void OnRun(GObject* object, GAsyncResult* result, gpointer data)
{
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
    if (value)
        g_object_unref(value);
    g_clear_error(&error);  // a statement's own errors do not stop the probe
    RunNext(static_cast<Probe*>(data));
}

void OnTitle(GObject*, GParamSpec*, gpointer data)
{
    auto* probe = static_cast<Probe*>(data);
    const gchar* title = webkit_web_view_get_title(probe->view);
    if (!probe->waitTitle.empty() && title && probe->waitTitle == title) {
        probe->waitTitle.clear();
        // Let the page finish its fade-in before measuring.
        g_timeout_add(400, +[](gpointer d) -> gboolean { RunNext(static_cast<Probe*>(d)); return G_SOURCE_REMOVE; }, probe);
    }
}

void RunNext(Probe* probe)
{
    if (probe->next + 1 >= probe->steps.size()) {
        g_main_loop_quit(probe->loop);
        return;
    }
    const std::string verb = probe->steps[probe->next];
    const std::string argument = probe->steps[probe->next + 1];
    probe->next += 2;
    if (verb == "go") {
        probe->waitTitle = argument;
        const std::string uri = "file://" + probe->folder + "/home.html#/" + argument;
        const gchar* current = webkit_web_view_get_uri(probe->view);
        if (current && std::string(current).find("/home.html") != std::string::npos) {
            // Same document: change the route only, as the updater's later navigations do.
            const std::string statement = "location.hash = '#/" + argument + "'";
            webkit_web_view_evaluate_javascript(probe->view, statement.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        } else {
            webkit_web_view_load_uri(probe->view, uri.c_str());
        }
    } else if (verb == "run") {
        webkit_web_view_evaluate_javascript(probe->view, argument.c_str(), -1, nullptr, nullptr, nullptr, OnRun, probe);
    } else if (verb == "rect") {
        const std::string statement =
            "(function(){var e=document.getElementById('" + argument + "');"
            "if(!e)return '" + argument + " -';var r=e.getBoundingClientRect();"
            "if(r.width==0||r.height==0)return '" + argument + " -';"
            "return '" + argument + " '+Math.round(r.left+r.width/2)+' '+Math.round(r.top+r.height/2);})()";
        webkit_web_view_evaluate_javascript(probe->view, statement.c_str(), -1, nullptr, nullptr, nullptr, OnRect, probe);
    } else {
        std::fprintf(stderr, "page-probe: unknown step %s\n", verb.c_str());
        probe->status = 2;
        g_main_loop_quit(probe->loop);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: page-probe INSTALLER_FOLDER [go ROUTE | run STATEMENT | rect ID]...\n");
        return 2;
    }
    gtk_init(&argc, &argv);
    Probe probe;
    gchar* folder = g_canonicalize_filename(argv[1], nullptr);
    probe.folder = folder;
    g_free(folder);
    for (int i = 2; i < argc; ++i)
        probe.steps.push_back(argv[i]);

    WebKitSettings* settings = NewPageSettings();
    probe.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, nullptr));
    g_object_unref(settings);

    GtkWidget* window = gtk_offscreen_window_new();
    gtk_widget_set_size_request(GTK_WIDGET(probe.view), 600, 368);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(probe.view));
    gtk_widget_show_all(window);
    g_signal_connect(probe.view, "notify::title", G_CALLBACK(OnTitle), &probe);

    probe.loop = g_main_loop_new(nullptr, FALSE);
    // Give up when the pages never answer.
    g_timeout_add_seconds(30, +[](gpointer d) -> gboolean {
        auto* p = static_cast<Probe*>(d);
        std::fprintf(stderr, "page-probe: timed out waiting for the page\n");
        p->status = 3;
        g_main_loop_quit(p->loop);
        return G_SOURCE_REMOVE;
    }, &probe);
    g_idle_add(+[](gpointer d) -> gboolean { RunNext(static_cast<Probe*>(d)); return G_SOURCE_REMOVE; }, &probe);
    g_main_loop_run(probe.loop);
    g_main_loop_unref(probe.loop);
    gtk_widget_destroy(window);
    return probe.status;
}
