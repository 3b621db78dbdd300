// Step 3: the folder to upload, chosen in the native dialog, and a preview of
// its first files.

import { ICONS } from "../core/icons.mjs";
import { show } from "../core/dom.mjs";
import { showUnreadable } from "../core/unreadable.mjs";

const PREVIEW_ROWS = 20;

export function createFolderStep({ win, state, bridge, t, setI18n, showMessage }) {
  const doc = win.document;
  const byId = (id) => doc.getElementById(id);

  async function selectFolder() {
    try {
      const chosen = await bridge.open({ directory: true, multiple: false, title: t("folderDialogTitle") });
      if (!chosen || typeof chosen !== "string") return;

      state.config.localFolder = chosen;
      const line = byId("selected-folder");
      // The path now belongs to this element; a language switch must not overwrite it.
      line.removeAttribute("data-i18n");
      line.textContent = chosen;
      line.classList.add("has-folder");

      const listing = await bridge.invoke("list_folder_contents", { path: chosen, withUnreadable: true });
      // The back end answers { files, unreadable }; a plain list where it names nothing else.
      if (Array.isArray(listing)) showFolderPreview(listing);
      else if (listing && Array.isArray(listing.files)) {
        showFolderPreview(listing.files, Array.isArray(listing.unreadable) ? listing.unreadable : []);
      } else showFolderPreview([]);
    } catch (err) {
      win.console.error("Error selecting folder:", err);
    }
  }

  function showFolderPreview(files, unreadable = []) {
    show(byId("folder-preview"));
    const list = byId("file-list");
    list.replaceChildren();

    for (const name of files.slice(0, PREVIEW_ROWS)) {
      const row = doc.createElement("div");
      row.className = "file-row";
      row.setAttribute("role", "listitem");
      row.insertAdjacentHTML("afterbegin", ICONS.document);
      const label = doc.createElement("span");
      label.textContent = String(name);
      row.appendChild(label);
      list.appendChild(row);
    }

    if (files.length > PREVIEW_ROWS) {
      const more = doc.createElement("div");
      more.className = "file-row file-more";
      more.setAttribute("role", "listitem");
      setI18n(more, "folderMore", { n: files.length - PREVIEW_ROWS });
      list.appendChild(more);
    }

    setI18n(byId("file-count"), "folderTotal", { n: files.length });
    showUnreadable(byId("folder-unreadable"), unreadable, setI18n);
  }

  async function validateFolderSelection() {
    if (!state.config.localFolder) {
      await showMessage(t("alertFolder"), "warning");
      return false;
    }
    return true;
  }

  // The focused preview list scrolls from the keyboard: arrows by a row or
  // two, Page Up/Down by its height, Home and End to its ends. (WebKit
  // scrolls a focused box with these keys only when it is the page itself.)
  function onPreviewKeydown(event) {
    const list = event.currentTarget;
    const page = Math.max(list.clientHeight - 24, 24);
    const steps = { ArrowDown: 40, ArrowUp: -40, PageDown: page, PageUp: -page };
    if (event.key in steps) list.scrollTop += steps[event.key];
    else if (event.key === "Home") list.scrollTop = 0;
    else if (event.key === "End") list.scrollTop = list.scrollHeight;
    else return;
    event.preventDefault();
  }

  function install() {
    byId("select-folder").addEventListener("click", selectFolder);
    byId("file-list").addEventListener("keydown", onPreviewKeydown);
  }

  return { selectFolder, showFolderPreview, validateFolderSelection, install };
}
