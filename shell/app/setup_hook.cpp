#include "shell/app/setup_hook.hpp"

#include <wx/aboutdlg.h>
#include <wx/display.h>
#include <wx/menu.h>
#include <wx/stockitem.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "shell/app/platform.hpp"
#include "shell/app/url_opener.hpp"
#include "shell/app/window_sizing.hpp"

namespace orvane::app {

namespace {

wxString utf8(std::string_view text) {
    return wxString::FromUTF8(text.data(), text.size());
}

// The help item's identifier: a fixed one above wx's own, so that the menu
// can be found again to relabel it.
constexpr int kHelpItemWxId = wxID_HIGHEST + 1;

// The bar's submenus, left to right.
constexpr MenuItem kSubmenus[] = {MenuItem::file_menu, MenuItem::edit_menu, MenuItem::help_menu};

// The wx identifier of each item of the bar.
constexpr std::pair<MenuItem, int> kItemIds[] = {
    {MenuItem::close_window, wxID_CLOSE},
    {MenuItem::quit, wxID_EXIT},
    {MenuItem::undo, wxID_UNDO},
    {MenuItem::redo, wxID_REDO},
    {MenuItem::cut, wxID_CUT},
    {MenuItem::copy, wxID_COPY},
    {MenuItem::paste, wxID_PASTE},
    {MenuItem::select_all, wxID_SELECTALL},
    {MenuItem::help_page, kHelpItemWxId},
    {MenuItem::about, wxID_ABOUT},
};

wxMenuBar* build_menu_bar(int help_item) {
    // Stock items carry the platform's labels and shortcuts. On macOS wx moves
    // About and Quit into the application menu, which also holds Services,
    // Hide, Hide Others and Show All.
    auto* file = new wxMenu;
    file->Append(wxID_CLOSE,
                 utf8(menu_label(MenuItem::close_window, PageLanguage::en)) + "\tCtrl+W");
    file->AppendSeparator();
    file->Append(wxID_EXIT);

    auto* edit = new wxMenu;
    edit->Append(wxID_UNDO);
    edit->Append(wxID_REDO);
    edit->AppendSeparator();
    edit->Append(wxID_CUT);
    edit->Append(wxID_COPY);
    edit->Append(wxID_PASTE);
    edit->Append(wxID_SELECTALL);

    auto* help = new wxMenu;
    help->Append(help_item, utf8(menu_label(MenuItem::help_page, PageLanguage::en)));
    help->Append(wxID_ABOUT);

    auto* bar = new wxMenuBar;
    bar->Append(file, utf8(menu_label(MenuItem::file_menu, PageLanguage::en)));
    bar->Append(edit, utf8(menu_label(MenuItem::edit_menu, PageLanguage::en)));
    bar->Append(help, utf8(menu_label(MenuItem::help_menu, PageLanguage::en)));
    return bar;
}

// The frame's title bar and borders, as far as the window manager has told
// them: {outer width - inner width, outer height - inner height - menu bar}.
wxSize decoration_of(MainWindow& window) {
    const wxRect frame = window.GetRect();
    const wxSize client = window.GetClientSize();
    const int menu_bar = platform::in_window_menu_bar_height(window);
    return {std::max(0, frame.width - client.x), std::max(0, frame.height - client.y - menu_bar)};
}

// Sizes the window to the work area of the monitor it is on (what panels
// and docks leave free) and keeps its frame inside that area. Returns the
// decoration it counted with.
wxSize size_to_screen(MainWindow& window) {
    const wxSize decoration = decoration_of(window);
    const int index = wxDisplay::GetFromWindow(&window);
    if (index == wxNOT_FOUND) {
        return decoration;  // no screen known: the configured size stays
    }
    const wxDisplay display(static_cast<unsigned>(index));
    // wx reports the screen in logical pixels.
    const wxRect work = display.GetClientArea();
    const int menu_bar = platform::in_window_menu_bar_height(window);
    const wxRect frame = window.GetRect();
    const int min_client = window.GetMinClientSize().y;
    const WindowFit fit = fit_window_to_work_area(
        {work.x, work.y, work.width, work.height}, {frame.x, frame.y, frame.width, frame.height},
        decoration.y, min_client + menu_bar, decoration.x);
    window.SetMinClientSize(wxSize(fit.inner_width, fit.min_inner_height - menu_bar));
    window.SetMaxClientSize(wxSize(fit.inner_width, -1));
    window.SetClientSize(fit.inner_width, fit.inner_height - menu_bar);
    window.Move(fit.x, fit.y);
    return decoration;
}

// A window manager tells the frame's title bar and borders only once the
// window is on screen, after the first fit: the window is fitted again
// whenever they turn out other than counted (a few times at most), so the
// title bar never pushes the bottom past the screen's edge.
void refit_when_decorated(MainWindow& window, wxSize counted) {
    auto state = std::make_shared<std::pair<wxSize, int>>(counted, 0);
    window.Bind(wxEVT_SIZE, [&window, state](wxSizeEvent& event) {
        event.Skip();
        auto& [decoration, refits] = *state;
        if (refits >= 3 || decoration_of(window) == decoration) {
            return;
        }
        ++refits;
        window.CallAfter([&window, state] { state->first = size_to_screen(window); });
    });
}

void show_about(wxFrame& parent, const ShellConfig& config) {
    wxAboutDialogInfo info;
    info.SetName(utf8(config.product_name));
    info.SetVersion(utf8(config.version));
    info.SetIcon(parent.GetIcon());
    wxAboutBox(info, &parent);
}

}  // namespace

void relabel_menu_bar(wxFrame& window, PageLanguage language) {
    wxMenuBar* bar = window.GetMenuBar();
    if (bar == nullptr) {
        return;
    }
    for (std::size_t index = 0; index < std::size(kSubmenus); ++index) {
        bar->SetMenuLabel(index, utf8(menu_label(kSubmenus[index], language)));
    }
    for (const auto& [item, id] : kItemIds) {
        wxMenuItem* entry = bar->FindItem(id);
        if (entry == nullptr) {
            continue;  // on macOS wx keeps some standard items in the application menu
        }
        const std::string_view own = menu_label(item, language);
        wxString label = own.empty() ? wxGetStockLabel(id) : utf8(own);
        // The shortcut stays the one the item was built with.
        if (const std::unique_ptr<wxAcceleratorEntry> accel{entry->GetAccel()}) {
            label += "\t" + accel->ToString();
        }
        entry->SetItemLabel(label);
    }
}

void handle_menu_item(std::string_view id, const ShellConfig& config) {
    if (id != kHelpItemId) {
        return;
    }
    // Whether the opener ran or failed, nothing is shown or logged.
    (void)open_url_with(platform::url_opener_program(), config.help_url);
}

void run_setup_hook(MainWindow& window, const ShellConfig& config) {
    const int help_item = kHelpItemWxId;
    window.SetMenuBar(build_menu_bar(help_item));
    refit_when_decorated(window, size_to_screen(window));

    window.Bind(wxEVT_MENU, [&window, &config, help_item](wxCommandEvent& event) {
        wxWebView* view = window.web_view();
        switch (event.GetId()) {
            case wxID_CLOSE:
                window.Close();
                return;
            case wxID_EXIT:
                window.Close();
                return;
            case wxID_ABOUT:
                show_about(window, config);
                return;
            case wxID_UNDO:
                view->Undo();
                return;
            case wxID_REDO:
                view->Redo();
                return;
            case wxID_CUT:
                view->Cut();
                return;
            case wxID_COPY:
                view->Copy();
                return;
            case wxID_PASTE:
                view->Paste();
                return;
            case wxID_SELECTALL:
                view->SelectAll();
                return;
            default:
                break;
        }
        if (event.GetId() == help_item) {
            handle_menu_item(kHelpItemId, config);
        } else {
            event.Skip();
        }
    });
}

}  // namespace orvane::app
