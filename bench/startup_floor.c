/* The floor of start-up on this machine: the least a GTK 3 + WebKitGTK program
 * does to show the app's page. A 600x770 window holding one web view that
 * loads ui/index.html from disk; nothing else. `bench/startup.py --floor`
 * compiles it and measures it like the app, launches taking turns with the
 * app's, with the page in ORVANE_FLOOR_PAGE and the app's own setting
 * WEBKIT_DISABLE_COMPOSITING_MODE=1 (no GL compositor) in its environment.
 *
 * With ORVANE_FLOOR_TRACE set it prints, to standard error, the seconds since
 * process start at each step: toolkit up, view created, load committed, load
 * finished. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <webkit2/webkit2.h>

static double since_start(void) {
    struct timespec now;
    clock_gettime(CLOCK_BOOTTIME, &now);
    FILE* stat = fopen("/proc/self/stat", "r");
    unsigned long long ticks = 0;
    if (stat != NULL) {
        /* Field 22 is the start time in clock ticks since boot. */
        if (fscanf(stat, "%*d %*s %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d "
                         "%*d %*d %*d %*d %llu",
                   &ticks) != 1) {
            ticks = 0;
        }
        fclose(stat);
    }
    return (double)now.tv_sec + now.tv_nsec / 1e9 - (double)ticks / sysconf(_SC_CLK_TCK);
}

static void trace(const char* step) {
    if (getenv("ORVANE_FLOOR_TRACE") != NULL) {
        fprintf(stderr, "%6.3f %s\n", since_start(), step);
    }
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    (void)view;
    (void)data;
    if (event == WEBKIT_LOAD_COMMITTED) {
        trace("load committed");
    } else if (event == WEBKIT_LOAD_FINISHED) {
        trace("load finished");
    }
}

int main(int argc, char** argv) {
    const char* page = getenv("ORVANE_FLOOR_PAGE");
    if (page == NULL) {
        fprintf(stderr, "set ORVANE_FLOOR_PAGE to the page's URL\n");
        return 2;
    }
    gtk_init(&argc, &argv);
    trace("toolkit up");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 600, 770);
    GtkWidget* view = webkit_web_view_new();
    const GdkRGBA background = {0xF8 / 255.0, 0xFA / 255.0, 0xFC / 255.0, 1.0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page);
    trace("view created");
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
