// What cannot be read in the chosen folder, under a warning: each entry's
// name, what it is and the system's reason. Shown by the folder preview and
// again by the upload's result.

import { hasOwn } from "../lang.mjs";
import { hide, show } from "./dom.mjs";

const UNREADABLE_KIND_KEYS = { file: "unreadableFile", folder: "unreadableFolder", link: "unreadableLink" };

// Fills `box` with `entries` ({ name, kind, reason }), its texts bound through
// `setI18n`; hidden when there is nothing.
export function showUnreadable(box, entries, setI18n) {
  if (!box) return;
  const doc = box.ownerDocument;
  const list = box.querySelector(".unreadable-list");
  list.replaceChildren();
  if (entries.length === 0) {
    hide(box);
    return;
  }
  setI18n(box.querySelector(".unreadable-title"), "unreadableTitle", { n: entries.length });
  for (const entry of entries) {
    const row = doc.createElement("li");
    const name = doc.createElement("span");
    name.className = "unreadable-name";
    if (entry && entry.name) name.textContent = String(entry.name);
    else setI18n(name, "unreadableRoot");
    const what = doc.createElement("span");
    what.className = "unreadable-kind";
    const kindKey = entry && hasOwn(UNREADABLE_KIND_KEYS, entry.kind) ? UNREADABLE_KIND_KEYS[entry.kind] : "unreadableFile";
    setI18n(what, kindKey);
    const reason = doc.createElement("span");
    reason.className = "unreadable-reason";
    reason.textContent = entry && entry.reason ? String(entry.reason) : "";
    row.append(name, " — ", what, reason.textContent ? ": " : "", reason);
    list.appendChild(row);
  }
  show(box);
}
