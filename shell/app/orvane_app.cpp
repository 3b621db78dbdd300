#include "shell/app/orvane_app.hpp"

#include <wx/image.h>
#include <wx/notifmsg.h>
#include <wx/toplevel.h>

#include "shell/app/platform.hpp"
#include "shell/app/self_check.hpp"
#include "shell/app/setup_hook.hpp"
#include "shell/bridge/page_assets.hpp"

namespace orvane::app {

namespace {

// SIGTERM (session end, `kill`) closes the window as the user would.
void close_on_terminate() {
    if (wxWindow* top = wxTheApp != nullptr ? wxTheApp->GetTopWindow() : nullptr) {
        top->Close(true);
        // The close came from outside any GUI event: let idle time delete the window.
        wxWakeUpIdle();
    } else if (wxTheApp != nullptr) {
        wxTheApp->ExitMainLoop();
    }
}

}  // namespace

OrvaneApp::OrvaneApp(ShellConfig config)
    : config_(std::move(config)), dialogs_(config_.product_name) {}

bool OrvaneApp::OnInit() {
    // wxApp::OnInit is left out on purpose: the program reads no command-line arguments.
    SetAppName(wxString::FromUTF8(config_.internal_name));
    SetAppDisplayName(wxString::FromUTF8(config_.product_name));
    SetVendorName(wxString::FromUTF8(config_.author));
    wxImage::AddHandler(new wxPNGHandler);  // wx owns image handlers

    bridge_ = std::make_unique<bridge::BridgeHost>(page_, ui_thread_, dialogs_);
    job_end_watch_ = std::make_unique<JobEndWatch>(*bridge_, [this](const JobEnd& end) {
        ui_thread_.post([this, end] { notify_if_away(end); });
    });
    // The menus follow the page's language, relabelled on the UI thread.
    language_watch_ =
        std::make_unique<PageLanguageWatch>(*job_end_watch_, [this](PageLanguage language) {
            ui_thread_.post([this, language] {
                if (auto* frame = dynamic_cast<wxFrame*>(GetTopWindow())) {
                    relabel_menu_bar(*frame, language);
                }
            });
        });
    dispatcher_ = std::make_unique<commands::Dispatcher>(*language_watch_);
    bridge_->attach(*dispatcher_);

    // Top-level windows belong to wx, which deletes them once closed.
    auto* window = new MainWindow(
        config_,
        bridge::bridge_script() + platform::page_window_script(config_) + self_check_script(),
        [this](std::string message) { bridge_->handle_message(message); },
        [this] {
            bridge_->close();
            page_.attach(nullptr);
            dialogs_.set_parent(nullptr);
        });
    page_.attach(window->web_view());
    dialogs_.set_parent(window);
    SetTopWindow(window);
    window->Show();
    run_setup_hook(*window, config_);
    // Once the loop runs, after the web engine has set up its own handlers.
    CallAfter([] { platform::on_terminate_signal(close_on_terminate); });
    return true;
}

void OrvaneApp::notify_if_away(const JobEnd& end) {
    auto* window = dynamic_cast<wxTopLevelWindow*>(GetTopWindow());
    if (window != nullptr && window->IsActive()) {
        return;  // the user sees the result on the page
    }
    wxNotificationMessage note(wxString::FromUTF8(config_.product_name),
                               wxString::FromUTF8(job_end_text(end)), window);
    note.Show();
}

}  // namespace orvane::app
