#pragma once

#include <memory>

#include <wx/app.h>

#include "commands/dispatcher.hpp"
#include "shell/app/job_end_watch.hpp"
#include "shell/app/main_window.hpp"
#include "shell/app/page_language.hpp"
#include "shell/app/shell_config.hpp"
#include "shell/app/wx_bridge.hpp"
#include "shell/bridge/bridge_host.hpp"

namespace orvane::app {

// The wx application: opens the window "main", wires the page's bridge to the
// command dispatcher and runs the setup hook.
class OrvaneApp final : public wxApp {
  public:
    explicit OrvaneApp(ShellConfig config);
    bool OnInit() override;

  private:
    ShellConfig config_;
    WxUiThread ui_thread_;
    WxPageChannel page_;
    WxDialogs dialogs_;
    // Kept for the whole process: running upload tasks still hold the host as
    // their event sink when the window is gone.
    std::unique_ptr<bridge::BridgeHost> bridge_;
    // Between the dispatcher and the page: a long upload that ends while the
    // window is not in front gets a desktop notification.
    std::unique_ptr<JobEndWatch> job_end_watch_;
    // Between the dispatcher and that watch: the page's language reaches the menus.
    std::unique_ptr<PageLanguageWatch> language_watch_;
    std::unique_ptr<commands::Dispatcher> dispatcher_;

    void notify_if_away(const JobEnd& end);
};

}  // namespace orvane::app
