// The result's list of the run's files: filtered by what became of them (sent,
// unchanged, failed with the reason, left out, not sent) and copied as text.
// Every file is kept, so the list holds what the log no longer shows; at most
// LIST_ROW_LIMIT rows are built at a time, the copy has them all.

import { hasOwn } from "../lang.mjs";
import { hide, show } from "../core/dom.mjs";
import { fileFailureSentence, fileRowType, foldedDetail } from "./log.mjs";

const LIST_ROW_LIMIT = 300;

// [filter, the row type it shows (null: all), label key], in the order shown.
const FILTERS = [
  ["all", null, "filterAll"],
  ["sent", "success", "filterSent"],
  ["unchanged", "unchanged", "filterUnchanged"],
  ["failed", "error", "filterFailed"],
  ["left-out", "left-out", "filterLeftOut"],
  ["not-sent", "not-sent", "filterNotSent"],
];

// The filter a result opens on: what most needs a look.
const FIRST_LOOK = ["failed", "not-sent", "left-out"];

const LEFT_OUT_KIND_KEYS = { file: "unreadableFile", folder: "unreadableFolder", link: "unreadableLink" };

// One list entry: { type, name, reason (the page's words), detail (the back
// end's or the system's own text) }.
export function fileEntry(t, status, name, message, kind) {
  const type = fileRowType(status);
  const detail = typeof message === "string" ? message : "";
  if (type === "error") return { type, name, reason: fileFailureSentence(t, kind), detail };
  return { type, name, reason: "", detail: "" };
}

// What could not be read ({ name, kind, reason } of the completion) as entries.
export function leftOutEntries(t, unreadable) {
  return unreadable.map((item) => {
    const entry = item || {};
    const key = hasOwn(LEFT_OUT_KIND_KEYS, entry.kind) ? LEFT_OUT_KIND_KEYS[entry.kind] : "unreadableFile";
    return {
      type: "left-out",
      name: entry.name ? String(entry.name) : t("unreadableRoot"),
      reason: t(key),
      detail: entry.reason ? String(entry.reason) : "",
    };
  });
}

// "name — reason (detail)": one entry as a line of text.
export function entryLine(entry) {
  let line = entry.name;
  if (entry.reason) line += ` — ${entry.reason}`;
  if (entry.detail) line += ` (${entry.detail})`;
  return line;
}

export function createResultFiles({ win, t }) {
  const doc = win.document;
  const box = () => doc.getElementById("result-files");
  let entries = [];
  let unnamedNotSent = 0; // files never reported, so never named
  let filter = "all";

  function countOf(type) {
    if (type === null) return entries.length + unnamedNotSent;
    const named = entries.reduce((n, entry) => n + (entry.type === type ? 1 : 0), 0);
    return named + (type === "not-sent" ? unnamedNotSent : 0);
  }

  function shownEntries() {
    const type = FILTERS.find(([name]) => name === filter)[1];
    return type === null ? entries : entries.filter((entry) => entry.type === type);
  }

  function renderChips() {
    const bar = box().querySelector(".result-files-filters");
    bar.replaceChildren();
    for (const [name, type, key] of FILTERS) {
      const count = countOf(type);
      if (count === 0 && name !== "all") continue;
      const chip = doc.createElement("button");
      chip.type = "button";
      chip.className = "filter-chip";
      chip.dataset.filter = name;
      chip.setAttribute("aria-pressed", String(name === filter));
      chip.textContent = t(key, { n: count });
      bar.appendChild(chip);
    }
  }

  function listRow(entry) {
    const row = doc.createElement("li");
    row.className = `file-${entry.type}`;
    const name = doc.createElement("span");
    name.className = "result-file-name";
    name.textContent = entry.name;
    row.appendChild(name);
    if (entry.reason) row.append(` — ${entry.reason}`);
    if (entry.detail) row.appendChild(foldedDetail(doc, t, entry.detail));
    return row;
  }

  function renderList() {
    const list = box().querySelector(".result-files-list");
    const shown = shownEntries();
    const fragment = doc.createDocumentFragment();
    for (const entry of shown.slice(0, LIST_ROW_LIMIT)) fragment.appendChild(listRow(entry));
    const unnamed = filter === "all" || filter === "not-sent" ? unnamedNotSent : 0;
    const more = Math.max(0, shown.length - LIST_ROW_LIMIT) + unnamed;
    if (more > 0) {
      const row = doc.createElement("li");
      row.className = "result-files-more";
      row.textContent = t("resultFilesMore", { n: more });
      fragment.appendChild(row);
    }
    list.replaceChildren(fragment);
  }

  function render() {
    renderChips();
    renderList();
    box().querySelector(".result-files-note").textContent = "";
  }

  // Shows `list` (entries of fileEntry and leftOutEntries) and `notSent`
  // files never reported, on the filter that most needs a look.
  function showFiles(list, notSent = 0) {
    entries = list;
    unnamedNotSent = Math.max(0, notSent);
    filter = FIRST_LOOK.find((name) => countOf(FILTERS.find(([n]) => n === name)[1]) > 0) || "all";
    if (entries.length === 0 && unnamedNotSent === 0) {
      hideFiles();
      return;
    }
    render();
    show(box());
  }

  function hideFiles() {
    entries = [];
    unnamedNotSent = 0;
    const el = box();
    el.querySelector(".result-files-filters").replaceChildren();
    el.querySelector(".result-files-list").replaceChildren();
    hide(el);
  }

  // The shown list as text: one line a file; with every file, under the
  // heading of each filter.
  function listText() {
    if (filter !== "all") {
      const lines = shownEntries().map(entryLine);
      if (filter === "not-sent" && unnamedNotSent > 0) lines.push(t("resultFilesMore", { n: unnamedNotSent }));
      return lines.join("\n");
    }
    const blocks = [];
    for (const [, type, key] of FILTERS.slice(1)) {
      const count = countOf(type);
      if (count === 0) continue;
      const lines = entries.filter((entry) => entry.type === type).map((entry) => `  ${entryLine(entry)}`);
      if (type === "not-sent" && unnamedNotSent > 0) lines.push(`  ${t("resultFilesMore", { n: unnamedNotSent })}`);
      blocks.push([t(key, { n: count }), ...lines].join("\n"));
    }
    return blocks.join("\n\n");
  }

  async function writeClipboard(text) {
    const clipboard = win.navigator.clipboard;
    if (clipboard && typeof clipboard.writeText === "function") {
      try {
        await clipboard.writeText(text);
        return true;
      } catch (_) {
        // Refused (no permission): the copy command below may still work.
      }
    }
    // The copy command copies the selection: a text area out of sight holds
    // the text for the moment, and the focus goes back where it was.
    const before = doc.activeElement;
    const area = doc.createElement("textarea");
    area.value = text;
    area.setAttribute("readonly", "");
    area.className = "copy-source";
    doc.body.appendChild(area);
    area.focus();
    area.select();
    let copied = false;
    try {
      copied = typeof doc.execCommand === "function" && doc.execCommand("copy");
    } catch (_) {
      copied = false;
    }
    area.remove();
    if (before && typeof before.focus === "function") before.focus();
    return copied;
  }

  async function copyList() {
    const copied = await writeClipboard(listText());
    box().querySelector(".result-files-note").textContent = t(copied ? "listCopied" : "listCopyFailed");
  }

  function install() {
    const el = box();
    el.querySelector(".result-files-filters").addEventListener("click", (event) => {
      const chip = event.target.closest(".filter-chip");
      if (!chip) return;
      filter = chip.dataset.filter;
      render();
      const again = el.querySelector(`.filter-chip[data-filter="${filter}"]`);
      if (again) again.focus();
    });
    doc.getElementById("btn-copy-files").addEventListener("click", copyList);
  }

  return {
    entry: (status, name, message, kind) => fileEntry(t, status, name, message, kind),
    leftOut: (unreadable) => leftOutEntries(t, unreadable),
    showFiles,
    hideFiles,
    listText,
    install,
  };
}
