/*
 * Carries text both ways between a WebKitGTK page and C++ code, and sets up the page's URI scheme
 * and CPU painting. Incoming strings reach a heap-held callback through a GLib signal whose
 * connection owns that callback. Outgoing batches travel as a named argument of an asynchronous
 * JavaScript call, so nothing here waits for the page.
 */
#include "shell/webkitgtk/webkit_glue.hpp"

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "common/unique_handle.hpp"
#include "shell/bridge/bridge_host.hpp"

namespace orvane::webkitgtk {

namespace {

using MessageCallback = std::function<void(std::string)>;

extern "C" void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                  gpointer data) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (value == nullptr || !jsc_value_is_string(value)) {
        return;
    }
    // jsc_value_to_string returns newly allocated text, which must go back through g_free; the
    // value itself is only borrowed from the result.
    UniqueHandle<char, g_free> text(jsc_value_to_string(value));
    if (text) {
        (*static_cast<MessageCallback*>(data))(std::string(text.get()));
    }
}

extern "C" void delete_message_callback(gpointer data, GClosure*) {
    delete static_cast<MessageCallback*>(data);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const std::string& scheme) {
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void listen_to_page(WebKitUserContentManager* content, const std::string& handler_name,
                    std::function<void(std::string)> on_message) {
    // The signal detail limits the connection to one handler: for the name "x" it is
    // "script-message-received::x". Connecting before registering means no early message is
    // missed.
    const std::string signal = "script-message-received::" + handler_name;
    // GLib owns the callback from here and frees it with the signal handler.
    g_signal_connect_data(content, signal.c_str(), G_CALLBACK(on_script_message),
                          std::make_unique<MessageCallback>(std::move(on_message)).release(),
                          delete_message_callback, GConnectFlags{});
    webkit_user_content_manager_register_script_message_handler(content, handler_name.c_str());
}

void deliver(WebKitWebView* view, const std::string& batch_json) {
    // The builder needs a NUL-terminated key, so the name is copied once into a string.
    static const std::string argument(bridge::kDeliverArgument);
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    // The bridge writes valid UTF-8 without NUL bytes, as GVariant strings need.
    g_variant_builder_add(&arguments, "{sv}", argument.c_str(),
                          g_variant_new_string(batch_json.c_str()));
    webkit_web_view_call_async_javascript_function(
        view, bridge::kDeliverFunctionBody.data(),
        static_cast<gssize>(bridge::kDeliverFunctionBody.size()), g_variant_builder_end(&arguments),
        nullptr, nullptr, nullptr, nullptr, nullptr);
}

void paint_without_gpu() {
    // The final 0 tells setenv not to overwrite an existing value.
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
}

}  // namespace orvane::webkitgtk
