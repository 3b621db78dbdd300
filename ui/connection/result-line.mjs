// The line under the step-1 form that tells how a connection check went, the
// buttons that act on it (stop the check, switch to the protocol the server
// speaks), and its announcement to screen readers.

import { revealAboveFooter } from "../core/fit.mjs";
import { spinnerElement } from "./server-label.mjs";

export function createResultLine({ doc }) {
  const byId = (id) => doc.getElementById(id);

  // Kind "waiting", "ok", "error" or "stopped"; lines are plain texts;
  // actions are buttons { id, label, onClick } shown below the line.
  function setConnectionResult(kind, lines, actions = []) {
    const line = byId("connection-result");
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
    setActions(actions);
    byId("connection-check").style.minHeight = "";
    // The polite live region hears the whole outcome, once.
    byId("connection-announcer").textContent = lines.join(" ");
    // On a low window the line sits under the footer: it is brought up.
    revealAboveFooter(doc, byId("connection-check"));
  }

  function setActions(actions) {
    const box = byId("connection-actions");
    box.replaceChildren();
    for (const { id, label, onClick } of actions) {
      const button = doc.createElement("button");
      button.type = "button";
      button.id = id;
      button.className = "btn btn-secondary btn-small";
      button.textContent = label;
      button.addEventListener("click", onClick);
      box.append(button);
    }
    box.hidden = actions.length === 0;
  }

  // The line goes, its room stays: the form under the pointer does not move.
  function clearConnectionResult() {
    const line = byId("connection-result");
    if (line.hidden) return;
    const check = byId("connection-check");
    check.style.minHeight = `${check.offsetHeight}px`;
    line.hidden = true;
    line.className = "connection-result";
    line.replaceChildren();
    setActions([]);
    byId("connection-announcer").textContent = "";
  }

  return { setConnectionResult, clearConnectionResult };
}
