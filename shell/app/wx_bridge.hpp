#pragma once

// The wx side of the page bridge: deliveries through the web view, tasks through
// CallAfter, dialogs through wxDirDialog / wxFileDialog / wxMessageDialog.

#include <chrono>
#include <list>
#include <memory>

#include <wx/timer.h>
#include <wx/webview.h>
#include <wx/window.h>

#include "shell/bridge/bridge_host.hpp"

namespace orvane::app {

class WxPageChannel final : public bridge::PageChannel {
  public:
    void attach(wxWebView* view) { view_ = view; }
    void deliver(const std::string& batch_json) override;

  private:
    wxWebView* view_ = nullptr;  // not owned; null once the window is closing
};

class WxUiThread final : public bridge::UiThread {
  public:
    WxUiThread();
    ~WxUiThread() override;
    WxUiThread(const WxUiThread&) = delete;
    WxUiThread& operator=(const WxUiThread&) = delete;

    void post(std::function<void()> task) override;
    void post_after(std::chrono::milliseconds delay, std::function<void()> task) override;

  private:
    class Timer;
    // Started and ended on the UI thread; each removes itself after its task.
    std::list<std::unique_ptr<Timer>> timers_;
};

class WxDialogs final : public bridge::DialogProvider {
  public:
    explicit WxDialogs(std::string default_title) : default_title_(std::move(default_title)) {}
    void set_parent(wxWindow* parent) { parent_ = parent; }

    void open(const bridge::OpenDialogOptions& options,
              std::function<void(bridge::OpenResult)> done) override;
    void save(const bridge::SaveDialogOptions& options,
              std::function<void(bridge::SaveResult)> done) override;
    void message(const std::string& text, const bridge::MessageOptions& options,
                 std::function<void(bridge::MessageResult)> done) override;

  private:
    wxWindow* parent_ = nullptr;  // not owned
    std::string default_title_;
};

// "JSON|*.json" for wxFileDialog; empty filters give all files.
wxString wildcard_for(const std::vector<bridge::FileFilter>& filters);

}  // namespace orvane::app
