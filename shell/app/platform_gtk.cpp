// Linux: GTK 3 and WebKitGTK behind wxWidgets.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/webview.h>

#include <glib-unix.h>

#include <memory>

#include "shell/app/platform.hpp"
#include "shell/app/shell_config.hpp"

namespace orvane::app::platform {

namespace {

using MessageCallback = std::function<void(std::string)>;
using SignalCallback = std::function<void()>;

WebKitWebView* native_view(wxWebView& view) {
    return static_cast<WebKitWebView*>(view.GetNativeBackend());
}

extern "C" void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                  gpointer data) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (value == nullptr || !jsc_value_is_string(value)) {
        return;  // the bridge only posts JSON text
    }
    std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(value), g_free);
    if (text) {
        (*static_cast<MessageCallback*>(data))(std::string(text.get()));
    }
}

extern "C" void delete_message_callback(gpointer data, GClosure*) {
    delete static_cast<MessageCallback*>(data);
}

extern "C" gboolean on_unix_signal(gpointer data) {
    (*static_cast<SignalCallback*>(data))();
    return G_SOURCE_CONTINUE;
}

extern "C" void delete_signal_callback(gpointer data) {
    delete static_cast<SignalCallback*>(data);
}

}  // namespace

const char* url_opener_program() {
    return "xdg-open";
}

void prepare_web_view(wxWebView& view, const ShellConfig& config) {
    WebKitWebView* web_view = native_view(view);
    if (web_view == nullptr) {
        return;
    }
    // A custom scheme is an opaque, insecure origin unless registered: then
    // the page is a secure context, may fetch its web fonts, and keeps
    // localStorage in the context's persistent data folder.
    WebKitWebContext* context = webkit_web_view_get_context(web_view);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, config.page_scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                                config.page_scheme.c_str());
    // WebKitGTK has no zoom shortcuts of its own; nothing to turn off for them.
}

// wx 3.2 reads script messages and results through a JavaScriptCore call
// that newer WebKitGTK no longer supports, so both go to WebKitGTK directly.
void listen_to_page(wxWebView& view, const std::string& handler_name,
                    std::function<void(std::string)> on_message) {
    WebKitWebView* web_view = native_view(view);
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(web_view);
    const std::string signal = "script-message-received::" + handler_name;
    // GLib owns the callback from here and frees it with the signal handler.
    g_signal_connect_data(content, signal.c_str(), G_CALLBACK(on_script_message),
                          std::make_unique<MessageCallback>(std::move(on_message)).release(),
                          delete_message_callback, GConnectFlags{});
    webkit_user_content_manager_register_script_message_handler(content, handler_name.c_str());
}

void run_script(wxWebView& view, const std::string& javascript) {
    webkit_web_view_evaluate_javascript(native_view(view), javascript.data(),
                                        static_cast<gssize>(javascript.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void on_terminate_signal(std::function<void()> on_terminate) {
    g_unix_signal_add_full(G_PRIORITY_DEFAULT, SIGTERM, on_unix_signal,
                           std::make_unique<SignalCallback>(std::move(on_terminate)).release(),
                           delete_signal_callback);
}

void style_main_window(wxFrame&, const ShellConfig&) {
    // GTK keeps the window manager's title bar; the page's own title strip
    // sits below it.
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
