#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "shell/bridge/bridge_host.hpp"

namespace orvane::e2e {

// Native dialogs that a test answers in advance. Open and save dialogs take the
// next line of the answer file (one JSON value a line, consumed in order):
//   "/some/path"          the chosen path
//   ["/a", "/b"]          several chosen paths (open dialog only)
//   null                  the user cancelled
//   {"error": "text"}     the dialog could not be shown
// The file is read again at every dialog, so a test may append answers while
// the page runs. Message boxes need no answer.
//
// Every dialog is recorded as one JSON line in the log file, in the order the
// page opened them: {"dialog":"message","text":...,"kind":...,"title":...},
// {"dialog":"open","directory":...,"multiple":...,"title":...,"filters":[...]},
// {"dialog":"save","title":...,"defaultPath":...,"filters":[...]}.
class ScriptedDialogs final : public bridge::DialogProvider {
  public:
    ScriptedDialogs(std::filesystem::path answers, std::filesystem::path log);

    void open(const bridge::OpenDialogOptions& options,
              std::function<void(bridge::OpenResult)> done) override;
    void save(const bridge::SaveDialogOptions& options,
              std::function<void(bridge::SaveResult)> done) override;
    void message(const std::string& text, const bridge::MessageOptions& options,
                 std::function<void(bridge::MessageResult)> done) override;

  private:
    // The next unused answer, or an error text when the test queued none.
    std::expected<nlohmann::json, std::string> next_answer();
    void record(const nlohmann::json& entry);

    std::filesystem::path answers_;
    std::filesystem::path log_;
    std::size_t used_ = 0;
};

}  // namespace orvane::e2e
