// macOS: Cocoa and WKWebView behind wxWidgets.
#import <Cocoa/Cocoa.h>
#import <WebKit/WebKit.h>

#include <csignal>
#include <memory>

#include <wx/frame.h>
#include <wx/webview.h>

#include "shell/app/platform.hpp"
#include "shell/app/shell_config.hpp"
#include "shell/bridge/bridge_host.hpp"

namespace orvane::app::platform {

void prepare_process() {}

const char* url_opener_program() {
    return "/usr/bin/open";
}

void prepare_web_view(wxWebView& view, const ShellConfig&) {
    // WKWebView keeps localStorage of custom schemes in the default
    // persistent data store; pinch zoom stays off (the default).
    WKWebView* web_view = (WKWebView*)view.GetNativeBackend();
    web_view.allowsMagnification = NO;
}

void listen_to_page(wxWebView& view, const std::string& handler_name,
                    std::function<void(std::string)> on_message) {
    view.AddScriptMessageHandler(wxString::FromUTF8(handler_name));
    view.Bind(wxEVT_WEBVIEW_SCRIPT_MESSAGE_RECEIVED,
              [on_message = std::move(on_message)](wxWebViewEvent& event) {
                  const wxScopedCharBuffer text = event.GetString().utf8_str();
                  on_message(std::string(text.data(), text.length()));
              });
}

void deliver_to_page(wxWebView& view, const std::string& batch_json) {
    view.RunScriptAsync(wxString::FromUTF8(bridge::deliver_script(batch_json)));
}

void on_terminate_signal(std::function<void()> on_terminate) {
    // A dispatch source sees SIGTERM once its default action is off.
    signal(SIGTERM, SIG_IGN);
    dispatch_source_t source =
        dispatch_source_create(DISPATCH_SOURCE_TYPE_SIGNAL, SIGTERM, 0, dispatch_get_main_queue());
    auto callback = std::make_shared<std::function<void()>>(std::move(on_terminate));
    dispatch_source_set_event_handler(source, ^{
      (*callback)();
    });
    dispatch_resume(source);  // kept for the life of the process
}

void style_main_window(wxFrame& frame, const ShellConfig& config) {
    if (!config.window.overlay_title_bar) {
        return;
    }
    NSWindow* window = frame.GetWXWindow();
    window.titlebarAppearsTransparent = YES;
    window.titleVisibility = NSWindowTitleHidden;
    window.styleMask |= NSWindowStyleMaskFullSizeContentView;
    // Window buttons at the configured offset from the top-left corner.
    const CGFloat x = config.window.buttons_x;
    const CGFloat y = config.window.buttons_y;
    NSButton* close = [window standardWindowButton:NSWindowCloseButton];
    NSView* title_bar = close.superview;
    CGFloat spacing = 0;
    NSWindowButton buttons[] = {NSWindowCloseButton, NSWindowMiniaturizeButton, NSWindowZoomButton};
    for (NSWindowButton kind : buttons) {
        NSButton* button = [window standardWindowButton:kind];
        NSRect rect = button.frame;
        rect.origin.x = x + spacing;
        rect.origin.y = NSHeight(title_bar.frame) - y - NSHeight(rect);
        [button setFrameOrigin:rect.origin];
        spacing += NSWidth(rect) + 6;
    }
}

std::string page_window_script(const ShellConfig& config) {
    if (!config.window.overlay_title_bar) {
        return {};
    }
    return "document.documentElement.classList.add('overlay-title-bar');\n";
}

int in_window_menu_bar_height(wxFrame&) {
    return 0;
}

}  // namespace orvane::app::platform
