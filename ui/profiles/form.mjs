// The step-1 form and the profiles: loading one into the form, clearing it,
// saving it, asking before unsaved edits are dropped, and starting with the
// profile used last.

import { onClicks } from "../core/dom.mjs";
import { DEFAULT_PROTOCOL, isKnownProtocol, isValidPort, parsePort } from "../wizard/server-form.mjs";
import { generateId } from "./store.mjs";

const LAST_PROFILE_KEY = "orvane-last-profile";
const FIELD_IDS = ["profile-name", "ftp-host", "ftp-user", "ftp-pass", "ftp-port", "ftp-basepath"];

export function createProfileForm(deps) {
  const { win, state, t, showMessage, selects, dialogs, store, select, products, serverForm, passwords } = deps;
  const doc = win.document;
  const byId = (id) => doc.getElementById(id);
  const setProtocol = (key) => selects.setCustomSelectValue("ftp-protocol-wrapper", "ftp-protocol", key);

  /* ---- unsaved edits ---- */

  function formFields() {
    return JSON.stringify(
      FIELD_IDS.map((id) => byId(id).value).concat(serverForm.chosenProtocol(), byId("ftp-pass-nosave").checked)
    );
  }

  function takeFormSnapshot() {
    state.formSnapshot = formFields();
  }

  function formHasUnsavedEdits() {
    return formFields() !== state.formSnapshot;
  }

  /* ---- the profile used last ---- */

  function rememberLastProfile(id) {
    try {
      if (id) win.localStorage.setItem(LAST_PROFILE_KEY, String(id));
    } catch (_) {
      // Storage unavailable: the next start begins with a new form.
    }
  }

  // At start the form holds the profile used last, when it still exists.
  function selectLastProfile() {
    let id = null;
    try {
      id = win.localStorage.getItem(LAST_PROFILE_KEY);
    } catch (_) {
      return;
    }
    if (!id || !store.findProfile(id)) return;
    loadProfileIntoForm(id);
    select.showChosen(id);
  }

  /* ---- loading, clearing, saving ---- */

  function loadProfileIntoForm(id) {
    const p = store.findProfile(id);
    if (!p) return;
    state.currentProfileId = p.id;
    byId("profile-name").value = p.name ?? "";
    byId("ftp-host").value = p.host ?? "";
    byId("ftp-user").value = p.username ?? "";
    byId("ftp-pass").value = p.password ?? "";
    byId("ftp-port").value = p.port == null ? "" : String(p.port);
    // Set directly: a stored port must survive loading its protocol. An unknown
    // key shows (and will send) the default, and the user is told.
    const known = isKnownProtocol(p.protocol);
    setProtocol(known ? p.protocol : DEFAULT_PROTOCOL);
    byId("ftp-basepath").value = p.basePath ?? "";
    products.restoreProductSelection(p.product ?? "", p.customPath ?? "");
    passwords.showFor(p);
    takeFormSnapshot();
    serverForm.notifyValuesChanged();
    rememberLastProfile(p.id);
    if (!known) {
      showMessage(t("alertUnknownProtocol", { protocol: String(p.protocol ?? ""), name: String(p.name ?? "") }), "warning");
    }
  }

  function clearForm() {
    state.currentProfileId = null;
    byId("profile-name").value = "";
    byId("ftp-host").value = "";
    byId("ftp-user").value = "";
    byId("ftp-pass").value = "";
    byId("ftp-port").value = "21";
    setProtocol("ftps");
    byId("ftp-basepath").value = "";
    products.restoreProductSelection("", "");
    passwords.showFor(null);
    takeFormSnapshot();
    serverForm.notifyValuesChanged();
  }

  async function saveCurrentProfile() {
    const typed = byId("ftp-pass").value;
    const fields = {
      name: byId("profile-name").value.trim(),
      host: byId("ftp-host").value.trim(),
      username: byId("ftp-user").value.trim(),
      password: typed,
      port: parsePort(byId("ftp-port").value),
      protocol: serverForm.chosenProtocol(),
      basePath: byId("ftp-basepath").value.trim(),
    };

    if (!fields.name) {
      await showMessage(t("alertProfileName"), "warning");
      return;
    }
    if (!fields.host || !fields.username) {
      await showMessage(t("alertHostUser"), "warning");
      return;
    }
    if (!isValidPort(fields.port)) {
      serverForm.checkPortField();
      await showMessage(t("alertPortRange"), "warning");
      return;
    }
    const own = state.currentProfileId !== null ? store.findProfile(state.currentProfileId) : null;
    if (store.nameTaken(fields.name, own ?? null)) {
      await showMessage(t("alertProfileNameTaken", { name: fields.name }), "warning");
      return;
    }

    if (state.currentProfileId !== null) {
      const existing = store.findProfile(state.currentProfileId);
      if (existing) {
        Object.assign(existing, fields);
        passwords.applyToProfile(existing, typed);
      }
    } else {
      const created = { id: generateId(), ...fields, product: "", customPath: "" };
      passwords.applyToProfile(created, typed);
      state.profiles.push(created);
      state.currentProfileId = created.id;
    }

    if (!(await store.saveProfilesToBackend())) return;
    passwords.afterSave(store.findProfile(state.currentProfileId));
    takeFormSnapshot();
    rememberLastProfile(state.currentProfileId);
    select.renderProfileSelect();
    select.showChosen(state.currentProfileId);
    await showMessage(t("alertProfileSaved"), "info");
  }

  /* ---- choosing a profile ---- */

  function applyProfileChoice(id) {
    if (id) loadProfileIntoForm(id);
    else clearForm();
  }

  // A choice in the profile selector: with unsaved edits in the form, ask first.
  function onProfileChosen(id) {
    if (!formHasUnsavedEdits()) {
      applyProfileChoice(id);
      return;
    }
    state.pendingProfileChoice = { id };
    // After the drop-down has finished with the click (it gives its trigger the
    // focus back), so the dialog's safe button keeps the focus.
    Promise.resolve().then(() => dialogs.openDialog("modal-discard"));
  }

  function discardEdits() {
    const choice = state.pendingProfileChoice;
    state.pendingProfileChoice = null;
    dialogs.closeDialog("modal-discard");
    if (choice) {
      applyProfileChoice(choice.id);
      select.showChosen(choice.id);
    }
  }

  // The form stays as it is, and so does the selector's choice.
  function keepEditing() {
    state.pendingProfileChoice = null;
    dialogs.closeDialog("modal-discard");
    select.showChosen(state.currentProfileId ?? "");
  }

  function install() {
    selects.initCustomSelect(select.WRAPPER, select.SELECT, onProfileChosen);
    onClicks(doc, {
      "btn-discard-edits": discardEdits,
      "btn-keep-editing": keepEditing,
      "btn-save-profile": saveCurrentProfile,
    });
    dialogs.onCancel("modal-discard", keepEditing);
  }

  return {
    loadProfileIntoForm, clearForm, saveCurrentProfile, onProfileChosen, selectLastProfile,
    takeFormSnapshot, formHasUnsavedEdits, install,
  };
}
