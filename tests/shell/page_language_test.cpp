// The page's language as the shell hears it, and the menu labels that follow
// it: every event still reaches the page unchanged, and each menu can be
// worked from the keyboard in both languages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/app/page_language.hpp"

namespace orvane::app {
namespace {

class KeptEvents final : public EventSink {
  public:
    void emit(std::string_view event, std::string payload_json) noexcept override {
        seen.push_back(std::string(event) + " " + payload_json);
    }
    std::vector<std::string> seen;
};

struct LanguageCase {
    const char* event;
    const char* payload;
    std::optional<PageLanguage> heard;
};

const std::vector<LanguageCase> language_cases{
    {"page-language", R"({"language":"en"})", PageLanguage::en},
    {"page-language", R"({"language":"it"})", PageLanguage::it},
    // Only the page's two languages; anything else is not a change.
    {"page-language", R"({"language":"fr"})", std::nullopt},
    {"page-language", R"({"language":"EN"})", std::nullopt},
    {"page-language", R"({"language":7})", std::nullopt},
    {"page-language", R"({})", std::nullopt},
    {"page-language", R"(["en"])", std::nullopt},
    {"page-language", "not json", std::nullopt},
    // Another event naming a language is not the page telling it.
    {"upload-progress", R"({"language":"en"})", std::nullopt},
};

TEST(PageLanguageWatch, HearsOnlyThePagesLanguagesAndPassesEveryEventOn) {
    KeptEvents page;
    std::vector<PageLanguage> heard;
    PageLanguageWatch watch(page, [&heard](PageLanguage language) { heard.push_back(language); });
    std::vector<std::string> sent;
    std::vector<PageLanguage> expected;
    for (const LanguageCase& c : language_cases) {
        SCOPED_TRACE(std::string(c.event) + " " + c.payload);
        EXPECT_EQ(page_language_of(c.event, c.payload), c.heard);
        watch.emit(c.event, c.payload);
        sent.push_back(std::string(c.event) + " " + c.payload);
        if (c.heard) {
            expected.push_back(*c.heard);
        }
    }
    EXPECT_EQ(heard, expected);
    EXPECT_EQ(page.seen, sent);
}

TEST(PageLanguageWatch, AListenerThatThrowsStopsNoEvent) {
    KeptEvents page;
    PageLanguageWatch watch(page, [](PageLanguage) { throw std::runtime_error("no window"); });
    watch.emit("page-language", R"({"language":"en"})");
    EXPECT_EQ(page.seen, std::vector<std::string>{R"(page-language {"language":"en"})"});
}

// The letter after "&", lower case; none when the label has no "&".
std::optional<char> mnemonic(std::string_view label) {
    const auto at = label.find('&');
    if (at == std::string_view::npos || at + 1 >= label.size()) {
        return std::nullopt;
    }
    return static_cast<char>(std::tolower(static_cast<unsigned char>(label[at + 1])));
}

TEST(MenuLabels, EveryItemIsLabelledAndNoTwoItemsOfAMenuShareALetter) {
    // The items of each menu as the bar shows them, and the bar's own titles.
    const std::map<std::string, std::vector<MenuItem>> menus{
        {"bar", {MenuItem::file_menu, MenuItem::edit_menu, MenuItem::help_menu}},
        {"File", {MenuItem::close_window, MenuItem::quit}},
        {"Edit",
         {MenuItem::undo, MenuItem::redo, MenuItem::cut, MenuItem::copy, MenuItem::paste,
          MenuItem::select_all}},
        {"Help", {MenuItem::help_page, MenuItem::about}},
    };
    std::size_t listed = 0;
    for (const auto& [menu, items] : menus) {
        listed += items.size();
        for (PageLanguage language : {PageLanguage::it, PageLanguage::en}) {
            SCOPED_TRACE(menu + (language == PageLanguage::en ? " en" : " it"));
            std::vector<char> letters;
            for (MenuItem item : items) {
                const std::string_view label = menu_label(item, language);
                // In English a standard item may leave its label to the platform; in Italian none
                // may.
                if (language == PageLanguage::it) {
                    EXPECT_FALSE(label.empty());
                }
                EXPECT_LE(std::count(label.begin(), label.end(), '&'), 1) << label;
                if (auto letter = mnemonic(label)) {
                    EXPECT_EQ(std::count(letters.begin(), letters.end(), *letter), 0) << label;
                    letters.push_back(*letter);
                }
            }
        }
    }
    EXPECT_EQ(listed, std::size(kMenuItems));
    // The help item keeps its own name in English, and has one in Italian.
    EXPECT_EQ(menu_label(MenuItem::help_page, PageLanguage::en), "Orvane help");
    EXPECT_EQ(menu_label(MenuItem::help_page, PageLanguage::it), "Guida di Orvane");
}

}  // namespace
}  // namespace orvane::app
