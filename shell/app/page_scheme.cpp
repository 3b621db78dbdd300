#include "shell/app/page_scheme.hpp"

#include <wx/filesys.h>
#include <wx/mstream.h>

#include "shell/bridge/page_assets.hpp"

namespace orvane::app {

namespace {

// Base-from-member: the bytes must exist before the stream that reads them.
struct OwnedBytes {
    std::string bytes;
};

class OwnedMemoryStream final : private OwnedBytes, public wxMemoryInputStream {
  public:
    explicit OwnedMemoryStream(std::string data)
        : OwnedBytes{std::move(data)}, wxMemoryInputStream(bytes.data(), bytes.size()) {}
};

}  // namespace

wxFSFile* PageSchemeHandler::GetFile(const wxString& uri) {
    const wxScopedCharBuffer utf8 = uri.utf8_str();
    auto asset = bridge::find_page_asset(
        bridge::page_path_of_url(std::string_view(utf8.data(), utf8.length())));
    if (!asset) {
        return nullptr;
    }
    const wxString mime = wxString::FromUTF8(asset->mime_type);
    // wxWebView takes ownership of the returned file and its stream.
    return new wxFSFile(new OwnedMemoryStream(std::move(asset->bytes)), uri, mime, wxString(),
                        wxDateTime::Now());
}

}  // namespace orvane::app
