// The result block of a finished, failed or cancelled run: its round symbol,
// and what an update run found on the server beyond the package, folded
// below its message. (The run's own files are listed by files.mjs.)

import { ICONS } from "../core/icons.mjs";
import { hide, show } from "../core/dom.mjs";

export function createResultBlock({ doc, t, view }) {
  const byId = (id) => doc.getElementById(id);

  // The check mark, or the warning sign on amber.
  function setResultIcon(warning) {
    const icon = byId("result-icon");
    icon.innerHTML = warning ? ICONS.resultWarning : ICONS.resultCheck;
    icon.classList.toggle("warning", warning);
  }

  // A folding list below the result's message: the summary and one name a line.
  function detailsBox(id) {
    let box = byId(id);
    if (!box) {
      box = doc.createElement("details");
      box.id = id;
      box.className = "failed-files";
      box.append(doc.createElement("summary"), doc.createElement("pre"));
      byId("complete-message").after(box);
    }
    return box;
  }

  // What an update run found on the server beyond the package: counted, the
  // first names listed; never deleted.
  function showNotInPackage(data) {
    const count = Number.isInteger(data.not_in_package_count) ? data.not_in_package_count : 0;
    if (count === 0) {
      const box = byId("not-in-package");
      if (box) hide(box);
      return;
    }
    const box = detailsBox("not-in-package");
    const names = Array.isArray(data.not_in_package) ? data.not_in_package.map(String) : [];
    const more = count > names.length ? ["…"] : [];
    box.querySelector("summary").textContent = t("notInPackage", { n: count });
    box.querySelector("pre").textContent = [...names, ...more].join("\n");
    show(box);
    view.addLog(t("notInPackage", { n: count }), "info");
  }

  return { setResultIcon, showNotInPackage };
}
