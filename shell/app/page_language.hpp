#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/event_sink.hpp"

namespace orvane::app {

// The page's language, as the page tells it with the `set_language` command
// (the event "page-language"): the shell's own texts follow it.
enum class PageLanguage { it, en };

// The language a "page-language" payload names; nothing for another event
// or a payload that names no language of the page's.
std::optional<PageLanguage> page_language_of(std::string_view event,
                                             const std::string& payload_json);

// What each item of the menu bar is, for its label in the page's language.
enum class MenuItem {
    file_menu,
    edit_menu,
    help_menu,
    close_window,
    quit,
    undo,
    redo,
    cut,
    copy,
    paste,
    select_all,
    help_page,
    about,
};

inline constexpr MenuItem kMenuItems[] = {
    MenuItem::file_menu, MenuItem::edit_menu, MenuItem::help_menu,  MenuItem::close_window,
    MenuItem::quit,      MenuItem::undo,      MenuItem::redo,       MenuItem::cut,
    MenuItem::copy,      MenuItem::paste,     MenuItem::select_all, MenuItem::help_page,
    MenuItem::about,
};

// The item's label in `language`, "&" before the letter that picks it from
// the keyboard; empty in English for a standard item, whose label is the
// platform's own.
std::string_view menu_label(MenuItem item, PageLanguage language);

// Passes every event on to `inner` unchanged and tells `on_language` each
// language the page names, on the emitting thread.
class PageLanguageWatch final : public EventSink {
  public:
    PageLanguageWatch(EventSink& inner, std::function<void(PageLanguage)> on_language)
        : inner_(inner), on_language_(std::move(on_language)) {}

    void emit(std::string_view event, std::string payload_json) noexcept override;

  private:
    EventSink& inner_;
    std::function<void(PageLanguage)> on_language_;
};

}  // namespace orvane::app
