#include "shell/app/main_window.hpp"

#include <wx/iconbndl.h>
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/sizer.h>

#include "shell/app/page_scheme.hpp"
#include "shell/app/platform.hpp"
#include "shell/bridge/bridge_host.hpp"
#include "shell/bridge/page_assets.hpp"

namespace orvane::app {

namespace {

// The window images come with the page's compiled-in files.
wxIconBundle window_icons() {
    wxIconBundle icons;
    for (const char* path :
         {"assets/icons/32x32.png", "assets/icons/128x128.png", "assets/icons/128x128@2x.png"}) {
        auto asset = bridge::find_page_asset(path);
        if (!asset) {
            continue;
        }
        wxMemoryInputStream stream(asset->bytes.data(), asset->bytes.size());
        wxImage image(stream, wxBITMAP_TYPE_PNG);
        if (image.IsOk()) {
            wxIcon icon;
            icon.CopyFromBitmap(wxBitmap(image));
            icons.AddIcon(icon);
        }
    }
    return icons;
}

long frame_style(const WindowConfig& window) {
    return window.resizable ? wxDEFAULT_FRAME_STYLE
                            : wxDEFAULT_FRAME_STYLE & ~(wxRESIZE_BORDER | wxMAXIMIZE_BOX);
}

}  // namespace

MainWindow::MainWindow(const ShellConfig& config, const std::string& bridge_script,
                       std::function<void(std::string)> on_message,
                       std::function<void()> on_closing)
    : wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(config.window.title), wxDefaultPosition,
              wxDefaultSize, frame_style(config.window)),
      label_(config.window.label),
      on_message_(std::move(on_message)),
      on_closing_(std::move(on_closing)) {
    const WindowConfig& window = config.window;
    // Client sizes: the inner size of the window, before any menu bar exists.
    SetMinClientSize(wxSize(window.min_width, window.min_height));
    SetMaxClientSize(wxSize(window.max_width, -1));
    SetClientSize(window.width, window.height);
    if (window.centred) {
        Centre();
    }
    SetIcons(window_icons());
    const wxColour background((window.background_rgb >> 16) & 0xFF,
                              (window.background_rgb >> 8) & 0xFF, window.background_rgb & 0xFF);
    SetBackgroundColour(background);
    platform::style_main_window(*this, config);

    // Two-step creation: the scheme handler must be known before the view exists.
    web_view_ = wxWebView::New();
    if (config.page_url.rfind(config.page_scheme + "://", 0) == 0) {
        web_view_->RegisterHandler(
            wxSharedPtr<wxWebViewHandler>(new PageSchemeHandler(config.page_scheme)));
    }
    // Created on the page itself, not on a blank page first: the load starts
    // with the view. The bridge script, the message handler and the
    // navigation guard below are in place before the page's document exists
    // (the load only goes on once the event loop runs).
    web_view_->Create(this, wxID_ANY, wxString::FromUTF8(config.page_url));
    platform::prepare_web_view(*web_view_, config);
    platform::listen_to_page(*web_view_, std::string(bridge::kMessageHandlerName),
                             [this](std::string message) { on_message_(std::move(message)); });
    web_view_->AddUserScript(wxString::FromUTF8(bridge_script), wxWEBVIEW_INJECT_AT_DOCUMENT_START);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(web_view_, 1, wxEXPAND);
    SetSizer(sizer);

    // The window only ever shows the app's page: a file dropped onto it or a
    // stray link must not replace it.
    const std::string page_origin = origin_of(config.page_url);
    web_view_->Bind(wxEVT_WEBVIEW_NAVIGATING, [page_origin](wxWebViewEvent& event) {
        const wxScopedCharBuffer url = event.GetURL().utf8_str();
        if (!stays_on_page(std::string_view(url.data(), url.length()), page_origin)) {
            event.Veto();
        }
    });

    Bind(wxEVT_CLOSE_WINDOW, &MainWindow::on_close, this);
}

void MainWindow::on_close(wxCloseEvent& event) {
    if (on_closing_) {
        on_closing_();
        on_closing_ = nullptr;
    }
    event.Skip();  // the default handler destroys the window
}

}  // namespace orvane::app
