// Exporting the profiles to a file of the user's choosing and importing them
// from one: the same encrypted envelope as the profile file.

import { onClicks } from "../core/dom.mjs";
import { errorText, explainedMessage } from "../core/errors.mjs";
import { isValidPort } from "../wizard/server-form.mjs";
import { connectionLabel } from "./manager.mjs";
import { generateId } from "./store.mjs";

const JSON_FILTER = [{ name: "JSON", extensions: ["json"] }];

// Profiles that are the same connection: same name, host, user, port, protocol and path.
function sameProfile(a, b) {
  return ["name", "host", "username", "port", "protocol", "basePath"].every(
    (key) => String((a && a[key]) ?? "") === String((b && b[key]) ?? "")
  );
}

export function createProfileExchange({ doc, state, bridge, t, showMessage, dialogs, store, renderLists }) {
  const byId = (id) => doc.getElementById(id);

  // The export dialog: one box a profile (all chosen), whether the passwords
  // go along, and what the file will hold, said before it is written.
  function renderExportChoice() {
    const list = byId("export-list");
    list.replaceChildren();
    state.profiles.forEach((p, index) => {
      const label = doc.createElement("label");
      label.className = "export-item";
      const box = doc.createElement("input");
      box.type = "checkbox";
      box.checked = true;
      box.dataset.index = String(index);
      box.addEventListener("change", showExportSummary);
      const name = doc.createElement("span");
      name.className = "export-item-name";
      name.textContent = String(p.name ?? "");
      const where = doc.createElement("span");
      where.className = "export-item-host";
      where.textContent = connectionLabel(p);
      label.append(box, name, where);
      list.append(label);
    });
    byId("export-passwords").checked = true;
    showExportSummary();
  }

  function chosenForExport() {
    const boxes = [...byId("export-list").querySelectorAll("input[type=checkbox]")];
    return boxes.filter((b) => b.checked).map((b) => state.profiles[Number(b.dataset.index)]).filter(Boolean);
  }

  function showExportSummary() {
    const n = chosenForExport().length;
    const withPasswords = byId("export-passwords").checked;
    byId("export-summary").textContent =
      n === 0 ? t("exportNone") : t(withPasswords ? "exportSummaryPasswords" : "exportSummaryNoPasswords", { n });
    byId("btn-confirm-export").disabled = n === 0;
  }

  function exportProfiles() {
    if (state.profiles.length === 0) return showMessage(t("alertNoProfiles"), "warning");
    renderExportChoice();
    dialogs.openDialog("modal-export");
  }

  function cancelExport() {
    dialogs.closeDialog("modal-export", byId("btn-export"));
  }

  // The chosen profiles, without their passwords unless asked, to the file the
  // user names. With them, the back end reads those the system keyring keeps.
  async function writeExport() {
    const chosen = chosenForExport();
    if (chosen.length === 0) return;
    const withPasswords = byId("export-passwords").checked;
    const profiles = chosen.map((p) => (withPasswords ? p : { ...p, password: "" }));
    dialogs.closeDialog("modal-export", byId("btn-export"));
    try {
      const filePath = await bridge.save({ defaultPath: "orvane-profiles.json", filters: JSON_FILTER });
      if (!filePath) return;
      await bridge.invoke("export_profiles", { profiles, filePath, includePasswords: withPasswords }, { detail: true });
      await showMessage(t("alertExported"), "info");
    } catch (err) {
      await showMessage(explainedMessage(t, err, "Error: " + errorText(err)), "error");
    }
  }

  async function importProfiles() {
    let imported;
    try {
      const filePath = await bridge.open({ multiple: false, filters: JSON_FILTER });
      if (!filePath) return;
      imported = await bridge.invoke("import_profiles", { filePath }, { detail: true });
    } catch (err) {
      await showMessage(explainedMessage(t, err, "Error: " + errorText(err)), "error");
      return;
    }

    const list = Array.isArray(imported) ? imported : [];
    if (list.length === 0) {
      await showMessage(t("alertNoProfilesFound"), "warning");
      return;
    }
    // A profile with a port the store refuses would make every later save fail.
    const valid = list.filter((p) => isValidPort(p && p.port));
    const skipped = list.filter((p) => !valid.includes(p));
    // Entries identical to a profile already in the list (or earlier in the
    // file) are left out: importing the same file twice adds nothing.
    const accepted = [];
    let duplicates = 0;
    for (const p of valid) {
      if (state.profiles.some((q) => sameProfile(p, q)) || accepted.some((q) => sameProfile(p, q))) duplicates += 1;
      else accepted.push(p);
    }
    if (accepted.length > 0) {
      // A name already in use gets a number: names stay one per profile.
      for (const p of accepted) state.profiles.push({ ...p, id: generateId(), name: store.uniqueName(p.name) });
      if (!(await store.saveProfilesToBackend())) return;
      renderLists();
    }
    if (skipped.length > 0) {
      const names = skipped.map((p) => `"${String((p && p.name) ?? "")}" (${String(p && p.port)})`).join(", ");
      await showMessage(t("alertImportSkipped", { n: skipped.length, names }), "warning");
    }
    if (accepted.length > 0 && duplicates > 0) {
      await showMessage(t("alertImportedSkipped", { n: accepted.length, skipped: duplicates }), "info");
    } else if (accepted.length > 0) {
      await showMessage(t("alertImportedN", { n: accepted.length }), "info");
    } else if (duplicates > 0) {
      await showMessage(t("alertImportNothingNew", { skipped: duplicates }), "info");
    }
  }

  function install() {
    onClicks(doc, {
      "btn-import": importProfiles,
      "btn-export": exportProfiles,
      "btn-cancel-export": cancelExport,
      "btn-confirm-export": writeExport,
    });
    byId("export-passwords").addEventListener("change", showExportSummary);
    dialogs.onCancel("modal-export", cancelExport);
  }

  return { exportProfiles, importProfiles, install };
}
