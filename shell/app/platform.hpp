#pragma once

// What differs between the platforms the shell runs on. One implementation
// file per platform: platform_gtk.cpp (Linux, WebKitGTK), platform_macos.mm
// (macOS, WKWebView).

#include <functional>
#include <string>

class wxFrame;
class wxWebView;

namespace orvane::app {
struct ShellConfig;
}

namespace orvane::app::platform {

// Process-wide settings of the web engine; first thing in main, before the
// toolkit or the engine is loaded.
void prepare_process();

// The system URL opener: started with the address as its only argument.
const char* url_opener_program();

// Called once the web view exists and before the page loads: lets the page's
// own scheme act as a secure origin whose local storage persists between runs.
void prepare_web_view(wxWebView& view, const ShellConfig& config);

// Delivers each text the page posts to window.webkit.messageHandlers.<name>,
// on the UI thread.
void listen_to_page(wxWebView& view, const std::string& handler_name,
                    std::function<void(std::string)> on_message);

// Hands one delivery of the bridge to the page (window.__ORVANE__.__deliver)
// without waiting for its result.
void deliver_to_page(wxWebView& view, const std::string& batch_json);

// Runs `on_terminate` on the UI thread when the process gets SIGTERM (session
// end, `kill`).
void on_terminate_signal(std::function<void()> on_terminate);

// Window look the toolkit has no portable call for (title bar over the page,
// hidden title, window button position); nothing where unsupported.
void style_main_window(wxFrame& frame, const ShellConfig& config);

// Script run at document start that tells the page about its window: on
// macOS, where the title bar lies over the page, it marks <html> with the
// class "overlay-title-bar" so the page draws its own title strip there.
// Empty where the system draws the title bar.
std::string page_window_script(const ShellConfig& config);

// Height of a menu bar drawn inside the window; 0 where the menu bar is the
// system's (macOS). The window's inner size includes it.
int in_window_menu_bar_height(wxFrame& frame);

}  // namespace orvane::app::platform
