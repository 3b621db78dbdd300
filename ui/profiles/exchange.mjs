// Exporting the profiles to a file of the user's choosing and importing them
// from one: the same encrypted envelope as the profile file.

import { onClicks } from "../core/dom.mjs";
import { errorText, explainedMessage } from "../core/errors.mjs";
import { isValidPort } from "../wizard/server-form.mjs";
import { generateId } from "./store.mjs";

const JSON_FILTER = [{ name: "JSON", extensions: ["json"] }];

// Profiles that are the same connection: same name, host, user, port, protocol and path.
function sameProfile(a, b) {
  return ["name", "host", "username", "port", "protocol", "basePath"].every(
    (key) => String((a && a[key]) ?? "") === String((b && b[key]) ?? "")
  );
}

export function createProfileExchange({ doc, state, bridge, t, showMessage, store, renderLists }) {
  async function exportProfiles() {
    if (state.profiles.length === 0) {
      await showMessage(t("alertNoProfiles"), "warning");
      return;
    }
    try {
      const filePath = await bridge.save({ defaultPath: "orvane-profiles.json", filters: JSON_FILTER });
      if (!filePath) return;
      // The passwords the system keyring keeps are read from it by the back end.
      const args = { profiles: state.profiles, filePath, includePasswords: true };
      await bridge.invoke("export_profiles", args, { detail: true });
      await showMessage(t("alertExported") + "\n\n" + t("alertExportedPrivate"), "info");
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
      for (const p of accepted) state.profiles.push({ ...p, id: generateId() });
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
    onClicks(doc, { "btn-import": importProfiles, "btn-export": exportProfiles });
  }

  return { exportProfiles, importProfiles, install };
}
