#pragma once

#include <wx/webview.h>

namespace orvane::app {

// Serves the compiled-in page under the app's own scheme
// ("orvane://localhost/index.html"); nothing is read from disk.
class PageSchemeHandler final : public wxWebViewHandler {
  public:
    explicit PageSchemeHandler(const wxString& scheme) : wxWebViewHandler(scheme) {}
    wxFSFile* GetFile(const wxString& uri) override;
};

}  // namespace orvane::app
