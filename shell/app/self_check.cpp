/*
 * Builds the JavaScript that exercises the page bridge, with its input taken from a JSON file
 * named by an environment variable. self_check_script() reads and validates the file, then passes
 * the request as a string argument to the fixed script text. In the page, that script waits for
 * the body's data-ready attribute to become "true", and subscribes to the upload events before it
 * starts the upload so that early events are recorded. A failing load, listing or upload adds an
 * entry to errors and leaves null as its result, and the report is written last.
 */
#include "shell/app/self_check.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "shell/bridge/bridge_host.hpp"

namespace orvane::app {

namespace {

// Exactly 65536 bytes still pass; one more is refused.
constexpr std::size_t kMaxRequestBytes = 64 * 1024;

// Runs after the page's own start-up; reports every step's outcome, never stops early.
constexpr const char* kCheck = R"js(
(function (request) {
  "use strict";
  const bridge = window.__ORVANE__;
  const outcome = { profiles: null, folder: null, upload: null, events: [], errors: [] };
  const step = async (name, run) => {
    try {
      return await run();
    } catch (error) {
      outcome.errors.push(name + ": " + String(error));
      return null;
    }
  };
  async function check() {
    outcome.profiles = await step("load_profiles", () => bridge.invoke("load_profiles", {}));
    outcome.folder = await step("list_folder_contents", () =>
      bridge.invoke("list_folder_contents", { path: request.folder }));
    await Promise.all(["upload-progress", "upload-complete"].map((name) =>
      bridge.listen(name, (event) => outcome.events.push([event.event, event.payload]))));
    outcome.upload = await step("upload_folder", () =>
      bridge.invoke("upload_folder", { config: request.upload }));
    const report = { id: "self-check", name: "self-check", host: JSON.stringify(outcome),
      username: "", password: "", port: 0, protocol: "ftp", basePath: "", product: "", customPath: "" };
    await bridge.invoke("export_profiles",
      { profiles: (Array.isArray(outcome.profiles) ? outcome.profiles : []).concat([report]),
        filePath: request.report });
  }
  const start = () => {
    if (document.body && document.body.getAttribute("data-ready") === "true") {
      check();
      return true;
    }
    return false;
  };
  document.addEventListener("DOMContentLoaded", () => {
    if (start()) return;
    new MutationObserver((changes, observer) => {
      if (start()) observer.disconnect();
    }).observe(document.body, { attributes: true, attributeFilter: ["data-ready"] });
  });
})(JSON.parse()js";

}  // namespace

std::string self_check_script() {
    const char* path = std::getenv(kSelfCheckVariable);
    if (path == nullptr || *path == '\0') {
        return {};
    }
    std::ifstream file(path, std::ios::binary);
    std::string text;
    if (file) {
        text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    // With exceptions off, malformed text yields a discarded value instead of a throw. A file that
    // could not be opened leaves the text empty, which also fails to parse, so is_object() catches
    // both.
    const auto request = nlohmann::json::parse(text, nullptr, false);
    if (text.size() > kMaxRequestBytes || !request.is_object()) {
        std::fprintf(stderr, "%s: %s is not a readable JSON object; no self-check\n",
                     kSelfCheckVariable, path);
        return {};
    }
    // kCheck ends inside an open JSON.parse( call, so the tail closes that call and then the
    // function's invocation.
    return kCheck + bridge::js_string_literal(request.dump()) + "));\n";
}

}  // namespace orvane::app
