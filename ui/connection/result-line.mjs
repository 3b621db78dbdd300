// The line under the step-1 form that tells how a connection check went.

import { spinnerElement } from "./server-label.mjs";

export function createResultLine({ doc }) {
  const box = () => doc.getElementById("connection-result");

  // Kind "waiting", "ok" or "error"; lines are plain texts.
  function setConnectionResult(kind, lines) {
    const line = box();
    line.className = "connection-result is-" + kind;
    line.replaceChildren();
    if (kind === "waiting") line.append(spinnerElement(doc));
    lines.forEach((text, index) => {
      const p = doc.createElement("p");
      p.className = index === 0 ? "connection-result-title" : "connection-result-detail";
      p.textContent = text;
      line.append(p);
    });
    line.hidden = false;
  }

  function clearConnectionResult() {
    const line = box();
    line.hidden = true;
    line.replaceChildren();
  }

  return { setConnectionResult, clearConnectionResult };
}
