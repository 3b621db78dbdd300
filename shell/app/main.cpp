// Orvane's entry point: builds the desktop shell and hands the main thread to
// its event loop.
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include "shell/app/orvane_app.hpp"
#include "shell/app/platform.hpp"
#include "shell/app/shell_config.hpp"
#include "shell/app/startup.hpp"

namespace {

using orvane::app::ShellConfig;

// Catches what the toolkit reports while it initialises, so a failed start
// says why in one line (and nothing else reaches standard error). wx may
// delete the active log target while it starts, hence the shared text.
class StartupLog final : public wxLog {
  public:
    explicit StartupLog(std::shared_ptr<std::string> first_error)
        : first_error_(std::move(first_error)) {}

  protected:
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo&) override {
        if (level <= wxLOG_Warning && first_error_->empty()) {
            const wxScopedCharBuffer text = message.utf8_str();
            first_error_->assign(text.data(), text.length());
        }
    }

  private:
    std::shared_ptr<std::string> first_error_;
};

// Builds the application: the toolkit, the display connection and the app
// object. Fails without a usable display.
std::optional<std::string> build_application(int& argc, char** argv, ShellConfig config) {
    // wx takes ownership of the application object and of the active log target.
    wxApp::SetInstance(std::make_unique<orvane::app::OrvaneApp>(std::move(config)).release());
    auto first_error = std::make_shared<std::string>();
    wxLog::SetActiveTarget(std::make_unique<StartupLog>(first_error).release());
    const bool started = wxEntryStart(argc, argv);
    wxLog* current = wxLog::SetActiveTarget(nullptr);
    if (dynamic_cast<StartupLog*>(current) != nullptr) {
        delete current;
    } else {
        wxLog::SetActiveTarget(current);
    }
    if (!started) {
        return first_error->empty() ? std::string("the windowing toolkit failed to start")
                                    : *first_error;
    }
    return std::nullopt;
}

// Runs the event loop until the window is closed. Returns the exit status.
int run_application() {
    int status = 1;
    if (wxTheApp->CallOnInit()) {
        status = wxTheApp->OnRun();
        wxTheApp->OnExit();
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    orvane::app::platform::prepare_process();
    // The static configuration, created on its own thread with an 8 MiB stack.
    std::optional<std::expected<ShellConfig, std::string>> config;
    auto started = orvane::app::run_on_thread_with_stack(
        orvane::app::kConfigThreadStack, "orvane-config",
        [&config] { config.emplace(orvane::app::create_shell_config()); });
    if (!started) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n",
                     started.error().c_str());
        return orvane::app::kExitConfigFailed;
    }
    if (!config || !*config) {
        std::fprintf(stderr, "the generated shell configuration failed during creation: %s\n",
                     config ? config->error().c_str() : "no result");
        return orvane::app::kExitConfigFailed;
    }

    if (auto error = build_application(argc, argv, std::move(**config))) {
        orvane::app::report_startup_failure(*error);
        return orvane::app::kExitStartupFailed;
    }

    const int status = run_application();
    // Upload tasks cannot be cancelled: ending the process ends them, as
    // quitting always has. Nothing else is left to clean up.
    std::fflush(nullptr);
    std::_Exit(status);
}
