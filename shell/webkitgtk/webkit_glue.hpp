#pragma once

// The WebKitGTK calls of the page bridge, shared by the Linux app (wxWebView
// over webkit2gtk-4.0) and the end-to-end host (plain GTK over
// webkit2gtk-4.1). The two builds of WebKitGTK cannot live in one binary, so
// this file is compiled into each against its own; the API used is the same
// in both.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace orvane::webkitgtk {

// Makes the page's own scheme a secure, CORS-enabled origin: the page is a
// secure context, may fetch its web fonts, and keeps localStorage in the
// context's persistent data folder.
void register_page_scheme(WebKitWebContext* context, const std::string& scheme);

// Delivers each text the page posts to window.webkit.messageHandlers.<name>,
// on the UI thread. Anything but a string is dropped: the bridge posts JSON text.
void listen_to_page(WebKitUserContentManager* content, const std::string& handler_name,
                    std::function<void(std::string)> on_message);

// Runs the page's constant receiver with one delivery of the bridge as its
// argument (bridge::kDeliverFunctionBody), without waiting for its result.
// The body's text never changes, so the page compiles it once; the batch
// travels as data, never as script text to parse.
void deliver(WebKitWebView* view, const std::string& batch_json);

// Has WebKit paint the page on the CPU, without compositing through OpenGL;
// call it before the first web view exists (the web process inherits it). The
// page is a form with a log, which the CPU paints cheaply. Through OpenGL, on
// a machine without a usable GPU (a virtual machine, a remote display, Xvfb),
// every repaint of a running upload went through Mesa's software rasteriser:
// measured, four fifths of the web process's CPU during an upload, 120 MB
// more memory, and about a second more before the page first shows. A value
// the user set stays. (The same choice through the view's settings, a policy
// of "never", left the wx window unmapped with WebKitGTK 2.50.) Painting on
// the CPU, an idle page is not repainted at all: anything that waits for "the
// next repaint" (a WebDriver screenshot) must cause one.
void paint_without_gpu();

}  // namespace orvane::webkitgtk
