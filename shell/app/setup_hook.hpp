#pragma once

#include <string_view>

#include "shell/app/main_window.hpp"
#include "shell/app/page_language.hpp"
#include "shell/app/shell_config.hpp"

namespace orvane::app {

inline constexpr std::string_view kHelpItemId = "help-page";

// Runs once when the window exists: installs the menu bar, sets the window's
// height from its screen, and registers the menu handler.
void run_setup_hook(MainWindow& window, const ShellConfig& config);

// Gives the menu bar of `window` the labels of `language` (the page's);
// standard items in English take the platform's own labels, and every item
// keeps its shortcut.
void relabel_menu_bar(wxFrame& window, PageLanguage language);

// The menu handler's own part: the help item opens the help page, every
// other item acts by itself. `id` is the item's identifier.
void handle_menu_item(std::string_view id, const ShellConfig& config);

}  // namespace orvane::app
