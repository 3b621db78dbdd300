#pragma once

#include <string_view>

#include "shell/app/main_window.hpp"
#include "shell/app/shell_config.hpp"

namespace orvane::app {

inline constexpr std::string_view kHelpItemId = "help-page";
inline constexpr std::string_view kHelpItemLabel = "Orvane help";

// Runs once when the window exists: installs the menu bar, sets the window's
// height from its screen, and registers the menu handler.
void run_setup_hook(MainWindow& window, const ShellConfig& config);

// The menu handler's own part: the help item opens the help page, every
// other item acts by itself. `id` is the item's identifier.
void handle_menu_item(std::string_view id, const ShellConfig& config);

}  // namespace orvane::app
