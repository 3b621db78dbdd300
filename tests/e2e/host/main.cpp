// End-to-end host of the installer page: one GTK window with a WebKitGTK view
// showing the compiled-in page, wired to the same bridge and dispatcher as the
// app, and drivable by WebKitWebDriver (which starts it with --automation).
// Its native dialogs answer from a file the test writes (ScriptedDialogs).
//
//   orvane-e2e-host [--automation] --dialog-script FILE --message-log FILE
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "commands/dispatcher.hpp"
#include "common/config_dir.hpp"
#include "shell/bridge/bridge_host.hpp"
#include "shell/bridge/page_assets.hpp"
#include "shell/webkitgtk/webkit_glue.hpp"
#include "tests/e2e/host/scripted_dialogs.hpp"

namespace {

constexpr const char* kAppName = "orvane-e2e-host";
constexpr int kWindowWidth = 600;
// The page is served from memory under its own scheme, like in the app.
constexpr const char* kPageScheme = "orvane";
constexpr const char* kStartPage = "orvane://app/index.html";

struct Options {
    bool automation = false;
    std::filesystem::path dialog_script;
    std::filesystem::path message_log;
};

// Gives no value on a bad command line, after printing the reason; main then exits with status 2.
// Both file options are required, and when an option is repeated the last value counts.
std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // An option that stands last without its value fails this test and ends in the
        // unknown-argument branch, so argv is not read past its end.
        const bool has_value = i + 1 < argc;
        if (arg == "--automation") {
            options.automation = true;
        } else if (arg == "--dialog-script" && has_value) {
            options.dialog_script = argv[++i];
        } else if (arg == "--message-log" && has_value) {
            options.message_log = argv[++i];
        } else {
            std::fprintf(stderr, "%s: unknown argument %s\n", kAppName, argv[i]);
            return std::nullopt;
        }
    }
    if (options.dialog_script.empty() || options.message_log.empty()) {
        std::fprintf(stderr, "usage: %s [--automation] --dialog-script FILE --message-log FILE\n",
                     kAppName);
        return std::nullopt;
    }
    return options;
}

// Owns one GObject reference.
template <typename T>
struct GObjectRef {
    T* ptr = nullptr;
    // Takes over the caller's reference without adding one, so the pointer must not be released
    // elsewhere as well.
    explicit GObjectRef(T* p) : ptr(p) {}
    ~GObjectRef() {
        if (ptr) {
            g_object_unref(ptr);
        }
    }
    // A copy would release the same reference a second time.
    GObjectRef(const GObjectRef&) = delete;
    GObjectRef& operator=(const GObjectRef&) = delete;
};

// GLib's main loop as the bridge's UI thread: tasks posted from worker threads
// run there in posting order; timers through g_timeout_add.
class GtkUiThread final : public orvane::bridge::UiThread {
  public:
    void post(std::function<void()> task) override {
        // GLib lets any thread add an idle source, and sources of equal priority run in the order
        // they were added.
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_once, wrap(std::move(task)), drop);
    }
    void post_after(std::chrono::milliseconds delay, std::function<void()> task) override {
        // GLib takes the delay as an unsigned number of milliseconds, so it must not be negative.
        g_timeout_add_full(G_PRIORITY_DEFAULT_IDLE, static_cast<guint>(delay.count()), run_once,
                           wrap(std::move(task)), drop);
    }

  private:
    using Task = std::function<void()>;
    // GLib owns the task from here and frees it through `drop`.
    static gpointer wrap(Task task) { return std::make_unique<Task>(std::move(task)).release(); }
    // Returning G_SOURCE_REMOVE makes GLib discard the source after one run and then call drop, so
    // the task must not be deleted here.
    static gboolean run_once(gpointer data) {
        (*static_cast<Task*>(data))();
        return G_SOURCE_REMOVE;
    }
    static void drop(gpointer data) { delete static_cast<Task*>(data); }
};

class WebViewChannel final : public orvane::bridge::PageChannel {
  public:
    // The view is borrowed, not referenced. It has to be set to null once the widget is gone;
    // batches delivered after that are dropped.
    void set_view(WebKitWebView* view) { view_ = view; }
    void deliver(const std::string& batch_json) override {
        if (view_) {
            orvane::webkitgtk::deliver(view_, batch_json);
        }
    }

  private:
    WebKitWebView* view_ = nullptr;
};

// Test-only command, answered by this host and never by the app's dispatcher:
// `e2e_stream_events` {"count": N} emits N "upload-progress" events (every
// seventh file "error") and one "upload-complete" from a worker thread as fast
// as it can, then answers null: the bridge's event path under a flood, with
// no server in the way.
constexpr std::string_view kStreamEventsCommand = "e2e_stream_events";
constexpr std::uint32_t kMaxStreamedEvents = 1'000'000;

class EventStreams {
  public:
    explicit EventStreams(orvane::EventSink& events) : events_(events) {}
    EventStreams(const EventStreams&) = delete;
    EventStreams& operator=(const EventStreams&) = delete;
    // Blocks until every worker has sent its events and its answer. This keeps events_ valid for
    // the workers, and destroying a thread that was not joined would end the process.
    ~EventStreams() {
        for (std::thread& worker : workers_) {
            worker.join();
        }
    }

    void start(const nlohmann::json& args, orvane::commands::Responder respond) {
        const auto found = args.find("count");
        if (found == args.end() || !found->is_number_unsigned() ||
            found->get<std::uint64_t>() > kMaxStreamedEvents) {
            respond(std::unexpected(orvane::Failure{orvane::Failure::Kind::invalid_request,
                                                    "count: a whole number up to 1000000"}));
            return;
        }
        const auto count = found->get<std::uint32_t>();
        workers_.emplace_back([this, count, respond = std::move(respond)] {
            for (std::uint32_t current = 1; current <= count; ++current) {
                events_.emit("upload-progress",
                             nlohmann::json{{"current", current},
                                            {"total", count},
                                            {"filename", fmt::format("dir/file-{}.txt", current)},
                                            {"status", current % 7 == 0 ? "error" : "success"}}
                                 .dump());
            }
            events_.emit("upload-complete",
                         nlohmann::json{{"total_files", count}, {"remote_path", "/e2e"}}.dump());
            respond(std::string("null"));
        });
    }

  private:
    orvane::EventSink& events_;
    std::vector<std::thread> workers_;
};

// Shared state of the GTK and WebKit callbacks, which receive its address as their data pointer.
// It lives on main's stack for the whole main loop and owns none of the objects it points to.
struct Host {
    Options options;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    orvane::bridge::BridgeHost* bridge = nullptr;
};

// Answers one request under the page scheme from the compiled-in assets. A path without an asset
// finishes the request with a not-found error, so the load fails at once instead of hanging.
void serve_page_file(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto file = orvane::bridge::find_page_asset(path ? path : "");
    if (!file) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page file %s", path);
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // GBytes only borrows the buffer, so the string goes on the heap and is deleted by the free
    // function when the last reference to the bytes is dropped. This avoids copying the asset.
    auto* body = new std::string(std::move(file->bytes));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
        body);
    GObjectRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    // The length is read while this function still holds its reference. The stream keeps the bytes
    // alive after the unref, and the request takes its own reference to the stream.
    const auto length = static_cast<gint64>(g_bytes_get_size(bytes));
    g_bytes_unref(bytes);
    webkit_uri_scheme_request_finish(request, stream.ptr, length, file->mime_type.c_str());
}

// Hands the driver the one existing view instead of creating another. The view must have been
// built as controlled by automation, which main does under the same option.
WebKitWebView* answer_create_web_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Host*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, kAppName);
    webkit_application_info_set_version(info, 1, 2, 6);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // The driver asks for a view through this signal, so without the handler the session would
    // have no page to work with.
    g_signal_connect(session, "create-web-view", G_CALLBACK(answer_create_web_view), data);
}

// Closing the page destroys the window, which in turn runs on_window_destroy and ends the main
// loop. The null check covers a window that is already gone.
void on_view_close(WebKitWebView*, gpointer data) {
    auto* host = static_cast<Host*>(data);
    if (host->window) {
        gtk_widget_destroy(host->window);
    }
}

void on_window_destroy(GtkWidget*, gpointer data) {
    auto* host = static_cast<Host*>(data);
    // The view is a child of the window and goes with it, so both pointers are cleared together.
    host->window = nullptr;
    host->view = nullptr;
    gtk_main_quit();
}

// Like the app: 600 wide, 85% of the screen height.
int window_height() {
    GdkDisplay* display = gdk_display_get_default();
    // Some display systems name no primary monitor. The first monitor is tried next, and a fixed
    // height is used when there is none at all.
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) {
        monitor = gdk_display_get_monitor(display, 0);
    }
    if (!monitor) {
        return 760;
    }
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    // Multiplying first keeps the integer arithmetic useful: 1080 * 85 / 100 gives 918, while 85 /
    // 100 alone would be 0.
    return area.height * 85 / 100;
}

// Local storage and caches persist below HOME, so a restart with the same HOME
// keeps the chosen language. Every http(s) load goes to a dead local proxy: the
// page's web fonts are never fetched from outside during tests.
WebKitWebsiteDataManager* make_data_manager() {
    const std::filesystem::path home = orvane::home_dir().value_or("/tmp");
    const std::string data = (home / ".local/share" / kAppName).string();
    const std::string cache = (home / ".cache" / kAppName).string();
    // Both directories can be set only during construction, hence g_object_new with properties
    // instead of setters afterwards.
    auto* manager = WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(),
                     "base-cache-directory", cache.c_str(), nullptr));
    // The null list means that no host bypasses the proxy. The page itself is unaffected, since
    // its own scheme is answered in this process and not over the network.
    WebKitNetworkProxySettings* proxy =
        webkit_network_proxy_settings_new("http://127.0.0.1:9", nullptr);
    webkit_website_data_manager_set_network_proxy_settings(manager,
                                                           WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
    return manager;
}

}  // namespace

int main(int argc, char** argv) {
    // Painted as the app paints it.
    orvane::webkitgtk::paint_without_gpu();
    gtk_init(&argc, &argv);
    const auto options = parse_options(argc, argv);
    if (!options) {
        return 2;
    }
    Host host;
    host.options = *options;

    GObjectRef<WebKitWebsiteDataManager> data_manager(make_data_manager());
    GObjectRef<WebKitWebContext> context(
        webkit_web_context_new_with_website_data_manager(data_manager.ptr));
    webkit_web_context_register_uri_scheme(context.ptr, kPageScheme, serve_page_file, &host,
                                           nullptr);
    orvane::webkitgtk::register_page_scheme(context.ptr, kPageScheme);
    if (host.options.automation) {
        webkit_web_context_set_automation_allowed(context.ptr, TRUE);
        g_signal_connect(context.ptr, "automation-started", G_CALLBACK(on_automation_started),
                         &host);
    }

    GObjectRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
    const std::string& bridge_script = orvane::bridge::bridge_script();
    WebKitUserScript* script =
        webkit_user_script_new(bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.ptr, script);
    webkit_user_script_unref(script);
    orvane::webkitgtk::listen_to_page(
        content.ptr, std::string(orvane::bridge::kMessageHandlerName),
        [&host](std::string message) { host.bridge->handle_message(message); });

    WebViewChannel page;
    GtkUiThread ui;
    orvane::e2e::ScriptedDialogs dialogs(host.options.dialog_script, host.options.message_log);
    orvane::bridge::BridgeHost bridge(page, ui, dialogs);
    host.bridge = &bridge;
    {
        orvane::commands::Dispatcher dispatcher(bridge);
        EventStreams streams(bridge);
        bridge.set_command_handler([&](std::string_view command, const nlohmann::json& args,
                                       orvane::commands::Responder respond) {
            if (command == kStreamEventsCommand) {
                streams.start(args, std::move(respond));
            } else {
                dispatcher.dispatch(command, args, std::move(respond));
            }
        });

        host.view = WEBKIT_WEB_VIEW(g_object_new(
            WEBKIT_TYPE_WEB_VIEW, "web-context", context.ptr, "user-content-manager", content.ptr,
            "is-controlled-by-automation", host.options.automation ? TRUE : FALSE, nullptr));
        page.set_view(host.view);
        host.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(host.window), "Orvane - Kelpra Suite Installer");
        gtk_window_set_default_size(GTK_WINDOW(host.window), kWindowWidth, window_height());
        gtk_window_set_resizable(GTK_WINDOW(host.window), FALSE);
        gtk_container_add(GTK_CONTAINER(host.window), GTK_WIDGET(host.view));
        g_signal_connect(host.view, "close", G_CALLBACK(on_view_close), &host);
        g_signal_connect(host.window, "destroy", G_CALLBACK(on_window_destroy), &host);
        webkit_web_view_load_uri(host.view, kStartPage);
        gtk_widget_show_all(host.window);
        // The keyboard focus, as a window manager gives a new window: on a
        // bare X server there is none, keys still reach the view, but the page
        // is never told it has the focus, so no :focus style (no ring) is drawn.
        gtk_widget_grab_focus(GTK_WIDGET(host.view));
        gdk_window_focus(gtk_widget_get_window(host.window), GDK_CURRENT_TIME);
        gtk_main();

        page.set_view(nullptr);
        bridge.close();
    }  // streams and the dispatcher wait for their work; late events are dropped
    return 0;
}
