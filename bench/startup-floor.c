/* Floor for bench/startup.sh: the least a WebKitGTK program does to load a page and see its "loading" title. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static void on_title(GObject* view, GParamSpec* pspec, gpointer data)
{
    const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
    if (title && strcmp(title, "loading") == 0) {
        FILE* out = fopen((const char*)data, "a");
        if (out) {
            fputs("0 title loading\n", out);
            fclose(out);
        }
    }
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s URI TRACE_FILE\n", argv[0]);
        return 2;
    }
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 600, 400);
    WebKitSettings* settings = webkit_settings_new();
    /* What the page needs to work from a file address, and its own pace while hidden. */
    g_object_set(settings, "allow-file-access-from-file-urls", TRUE, NULL);
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        const char* id = webkit_feature_get_identifier(feature);
        if (strcmp(id, "HiddenPageDOMTimerThrottling") == 0 || strcmp(id, "DOMTimersThrottling") == 0)
            webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
    webkit_feature_list_unref(features);
    GtkWidget* view = webkit_web_view_new_with_settings(settings);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show(view);
    g_signal_connect(view, "notify::title", G_CALLBACK(on_title), argv[2]);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_main();
    return 0;
}
