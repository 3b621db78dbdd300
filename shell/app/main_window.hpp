#pragma once

#include <functional>
#include <string>

#include <wx/frame.h>
#include <wx/webview.h>

#include "shell/app/shell_config.hpp"

namespace orvane::app {

// The window "main": the page in the system web view, nothing else.
class MainWindow final : public wxFrame {
  public:
    // `on_message` receives each text the page posts to the bridge;
    // `on_closing` runs once before the web view goes away.
    MainWindow(const ShellConfig& config, const std::string& bridge_script,
               std::function<void(std::string)> on_message, std::function<void()> on_closing);

    wxWebView* web_view() const { return web_view_; }

    // The label the setup hook looks the window up by.
    const std::string& label() const { return label_; }

  private:
    void on_close(wxCloseEvent& event);

    std::string label_;
    wxWebView* web_view_ = nullptr;  // child window, owned by wx
    std::function<void(std::string)> on_message_;
    std::function<void()> on_closing_;
};

}  // namespace orvane::app
