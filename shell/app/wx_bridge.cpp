/*
 * Connects the bridge's interfaces to wxWidgets: batches go to the web view, tasks go through the
 * application's event queue, and dialogs are queued the same way. A dialog method returns before
 * its dialog is shown; the answer arrives later through the done callback, which is also called
 * when the user cancels. Text crosses the boundary as UTF-8 in both directions. The closures
 * queued for dialogs and delayed tasks hold a pointer to their WxDialogs or WxUiThread object,
 * which therefore must outlive them.
 */
#include "shell/app/wx_bridge.hpp"

#include <wx/app.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>

#include "shell/app/platform.hpp"

namespace orvane::app {

namespace {

wxString from_utf8(const std::string& text) {
    return wxString::FromUTF8(text.data(), text.size());
}

std::string to_utf8(const wxString& text) {
    const wxScopedCharBuffer buffer = text.utf8_str();
    return std::string(buffer.data(), buffer.length());
}

// Modal dialogs run from the event loop, never inside the web view's message
// callback that delivered the request.
void later(std::function<void()> task) {
    // Without an application object there is no event queue to use, so the task is dropped and its
    // callback never runs.
    if (wxTheApp != nullptr) {
        wxTheApp->CallAfter(std::move(task));
    }
}

}  // namespace

void WxPageChannel::deliver(const std::string& batch_json) {
    // With no view attached the batch is discarded, not kept for later.
    if (view_ != nullptr) {
        platform::deliver_to_page(*view_, batch_json);
    }
}

// A one-shot wxTimer that runs its task on the UI thread.
class WxUiThread::Timer final : public wxTimer {
  public:
    explicit Timer(std::function<void()> task) : task_(std::move(task)) {}
    void Notify() override { task_(); }

  private:
    std::function<void()> task_;
};

// Defined here, where Timer is a complete type, because destroying the list of unique_ptr<Timer>
// needs its destructor.
WxUiThread::WxUiThread() = default;
WxUiThread::~WxUiThread() = default;

void WxUiThread::post(std::function<void()> task) {
    if (wxTheApp != nullptr) {
        wxTheApp->CallAfter(std::move(task));
    }
}

void WxUiThread::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
    // wxTimer belongs to the UI thread: started there, and dropped there once
    // it has fired (never inside its own Notify).
    post([this, delay, task = std::move(task)]() mutable {
        // The slot is added empty first so that the timer's closure can carry the iterator to it.
        // A std::list iterator stays valid while other timers come and go, so each timer erases
        // exactly its own entry.
        auto fired = timers_.emplace(timers_.end(), nullptr);
        *fired = std::make_unique<Timer>([this, fired, task = std::move(task)] {
            task();
            // Erasing right here would destroy the Timer, and with it this closure, while both are
            // still running; posting delays that until Notify has returned.
            post([this, fired] { timers_.erase(fired); });
        });
        (*fired)->StartOnce(static_cast<int>(delay.count()));
    });
}

// Builds the name and pattern pairs that wx expects, joined by "|". A filter "Images" with png and
// jpg followed by an unnamed one without extensions gives "Images|*.png;*.jpg|Files|*".
wxString wildcard_for(const std::vector<bridge::FileFilter>& filters) {
    wxString wildcard;
    for (const bridge::FileFilter& filter : filters) {
        wxString patterns;
        for (const std::string& extension : filter.extensions) {
            patterns += (patterns.empty() ? "*." : ";*.") + from_utf8(extension);
        }
        if (patterns.empty()) {
            patterns = "*";
        }
        if (!wildcard.empty()) {
            wildcard += "|";
        }
        wildcard +=
            from_utf8(filter.name.empty() ? std::string("Files") : filter.name) + "|" + patterns;
    }
    return wildcard.empty() ? wxString(wxFileSelectorDefaultWildcardStr) : wildcard;
}

void WxDialogs::open(const bridge::OpenDialogOptions& options,
                     std::function<void(bridge::OpenResult)> done) {
    // The options are captured by value because the caller's object may be gone when the dialog
    // opens.
    later([this, options, done = std::move(done)] {
        std::vector<std::string> chosen;
        const wxString title = from_utf8(options.title);
        if (options.directory) {
            long style = wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST;
            if (options.multiple) {
                style |= wxDD_MULTIPLE;
            }
            wxDirDialog dialog(parent_, title.empty() ? wxString(wxDirSelectorPromptStr) : title,
                               from_utf8(options.default_path), style);
            if (dialog.ShowModal() == wxID_OK) {
                wxArrayString paths;
                if (options.multiple) {
                    dialog.GetPaths(paths);
                } else {
                    paths.Add(dialog.GetPath());
                }
                for (const wxString& path : paths) {
                    chosen.push_back(to_utf8(path));
                }
            }
        } else {
            long style = wxFD_OPEN | wxFD_FILE_MUST_EXIST;
            if (options.multiple) {
                style |= wxFD_MULTIPLE;
            }
            // The default path is split because wxFileDialog takes the start folder and the file
            // name as separate arguments.
            const wxFileName start(from_utf8(options.default_path));
            wxFileDialog dialog(parent_, title.empty() ? wxString(wxFileSelectorPromptStr) : title,
                                start.GetPath(), start.GetFullName(), wildcard_for(options.filters),
                                style);
            if (dialog.ShowModal() == wxID_OK) {
                wxArrayString paths;
                if (options.multiple) {
                    dialog.GetPaths(paths);
                } else {
                    paths.Add(dialog.GetPath());
                }
                for (const wxString& path : paths) {
                    chosen.push_back(to_utf8(path));
                }
            }
        }
        // Reached after a cancel too, with an empty list.
        done(std::move(chosen));
    });
}

void WxDialogs::save(const bridge::SaveDialogOptions& options,
                     std::function<void(bridge::SaveResult)> done) {
    later([this, options, done = std::move(done)] {
        const wxFileName proposed(from_utf8(options.default_path));
        const wxString title = from_utf8(options.title);
        wxFileDialog dialog(parent_, title.empty() ? wxString(wxFileSelectorPromptStr) : title,
                            proposed.GetPath(), proposed.GetFullName(),
                            wildcard_for(options.filters), wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
        if (dialog.ShowModal() == wxID_OK) {
            done(std::optional<std::string>(to_utf8(dialog.GetPath())));
        } else {
            // An empty optional tells a cancel apart from a chosen path.
            done(std::optional<std::string>());
        }
    });
}

void WxDialogs::message(const std::string& text, const bridge::MessageOptions& options,
                        std::function<void(bridge::MessageResult)> done) {
    later([this, text, options, done = std::move(done)] {
        // The warning icon covers every kind other than info and error.
        long icon = wxICON_WARNING;
        if (options.kind == bridge::MessageKind::info) {
            icon = wxICON_INFORMATION;
        } else if (options.kind == bridge::MessageKind::error) {
            icon = wxICON_ERROR;
        }
        const std::string& title = options.title.empty() ? default_title_ : options.title;
        wxMessageDialog dialog(parent_, from_utf8(text), from_utf8(title), wxOK | icon);
        // OK is the only button, so the return value is not needed; the callback runs once the
        // user has closed the box.
        dialog.ShowModal();
        done(bridge::MessageResult{});
    });
}

}  // namespace orvane::app
