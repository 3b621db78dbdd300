// Linux: GTK 3 and WebKitGTK behind wxWidgets.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/webview.h>

#include <glib-unix.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>

#include "shell/app/platform.hpp"
#include "shell/app/shell_config.hpp"
#include "shell/webkitgtk/webkit_glue.hpp"

namespace orvane::app::platform {

namespace {

using SignalCallback = std::function<void()>;

WebKitWebView* native_view(wxWebView& view) {
    return static_cast<WebKitWebView*>(view.GetNativeBackend());
}

extern "C" gboolean on_unix_signal(gpointer data) {
    (*static_cast<SignalCallback*>(data))();
    return G_SOURCE_CONTINUE;
}

extern "C" void delete_signal_callback(gpointer data) {
    delete static_cast<SignalCallback*>(data);
}

}  // namespace

void prepare_process() {
    webkitgtk::paint_without_gpu();
}

const char* url_opener_program() {
    return "xdg-open";
}

void prepare_web_view(wxWebView& view, const ShellConfig& config) {
    WebKitWebView* web_view = native_view(view);
    if (web_view == nullptr) {
        return;
    }
    webkitgtk::register_page_scheme(webkit_web_view_get_context(web_view), config.page_scheme);
    // Until its first frame the view shows its background colour.
    const std::uint32_t rgb = config.window.background_rgb;
    const GdkRGBA background{((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                             (rgb & 0xFF) / 255.0, 1.0};
    webkit_web_view_set_background_color(web_view, &background);
    // WebKitGTK has no zoom shortcuts of its own; nothing to turn off for them.
}

// wx 3.2 reads script messages and results through a JavaScriptCore call
// that newer WebKitGTK no longer supports, so both go to WebKitGTK directly.
void listen_to_page(wxWebView& view, const std::string& handler_name,
                    std::function<void(std::string)> on_message) {
    webkitgtk::listen_to_page(webkit_web_view_get_user_content_manager(native_view(view)),
                              handler_name, std::move(on_message));
}

void deliver_to_page(wxWebView& view, const std::string& batch_json) {
    webkitgtk::deliver(native_view(view), batch_json);
}

void on_terminate_signal(std::function<void()> on_terminate) {
    g_unix_signal_add_full(G_PRIORITY_DEFAULT, SIGTERM, on_unix_signal,
                           std::make_unique<SignalCallback>(std::move(on_terminate)).release(),
                           delete_signal_callback);
}

void style_main_window(wxFrame&, const ShellConfig&) {
    // GTK keeps the window manager's title bar.
}

std::string page_window_script(const ShellConfig&) {
    return {};  // the window manager draws the title: the page draws no strip of its own
}

int in_window_menu_bar_height(wxFrame& frame) {
    wxMenuBar* bar = frame.GetMenuBar();
    if (bar == nullptr || bar->m_widget == nullptr || !bar->IsShown()) {
        return 0;
    }
    int height = 0;
    gtk_widget_get_preferred_height(bar->m_widget, nullptr, &height);
    return height;
}

}  // namespace orvane::app::platform
