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

}  // namespace orvane::webkitgtk
