/*
 * Reads the page's language from its event and supplies the menu texts for it. `PageLanguageWatch`
 * runs every event through `page_language_of`, tells its callback about a recognised language, and
 * then forwards the event unchanged to the inner sink.
 */
#include "shell/app/page_language.hpp"

#include <nlohmann/json.hpp>

namespace orvane::app {

// Gives nothing for another event, a malformed payload or an unknown language, so callers keep the
// language they had. The match is exact: "en" is accepted, "en-US" is not.
std::optional<PageLanguage> page_language_of(std::string_view event,
                                             const std::string& payload_json) {
    if (event != "page-language") {
        return std::nullopt;
    }
    // With exceptions turned off, broken JSON becomes a discarded value, which fails the object
    // test below.
    const auto payload = nlohmann::json::parse(payload_json, nullptr, false);
    if (!payload.is_object()) {
        return std::nullopt;
    }
    const auto language = payload.find("language");
    if (language == payload.end() || !language->is_string()) {
        return std::nullopt;
    }
    if (*language == "en") {
        return PageLanguage::en;
    }
    if (*language == "it") {
        return PageLanguage::it;
    }
    return std::nullopt;
}

// Several items have an empty English text, so a caller must be ready for an empty result. "&"
// marks the letter used as the keyboard mnemonic.
std::string_view menu_label(MenuItem item, PageLanguage language) {
    const bool english = language == PageLanguage::en;
    // The Italian labels are those of the platforms' own Italian menus.
    switch (item) {
        case MenuItem::file_menu:
            return "&File";
        case MenuItem::edit_menu:
            return english ? "&Edit" : "&Modifica";
        case MenuItem::help_menu:
            return english ? "&Help" : "&Aiuto";
        case MenuItem::close_window:
            return english ? "&Close Window" : "&Chiudi finestra";
        case MenuItem::quit:
            return english ? "" : "&Esci";
        case MenuItem::undo:
            return english ? "" : "&Annulla";
        case MenuItem::redo:
            return english ? "" : "&Ripeti";
        case MenuItem::cut:
            return english ? "" : "&Taglia";
        case MenuItem::copy:
            return english ? "" : "&Copia";
        case MenuItem::paste:
            return english ? "" : "&Incolla";
        case MenuItem::select_all:
            return english ? "" : "&Seleziona tutto";
        case MenuItem::help_page:
            return english ? "Orvane help" : "Guida di Orvane";
        case MenuItem::about:
            return english ? "" : "&Informazioni su Orvane";
    }
    return {};
}

// The callback runs on the emitting thread, before the inner sink sees the event; the payload is
// moved only after it has been read.
void PageLanguageWatch::emit(std::string_view event, std::string payload_json) noexcept {
    try {
        if (auto language = page_language_of(event, payload_json); language && on_language_) {
            on_language_(*language);
        }
    } catch (...) {  // whatever the shell's side does with it, the page still gets its event
    }
    inner_.emit(event, std::move(payload_json));
}

}  // namespace orvane::app
