// The working list of profiles (state.profiles) and the back end that keeps
// it: loaded once at start, written back whole after every change.

import { errorText, explainedMessage } from "../core/errors.mjs";

const HTML_ENTITIES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", "\u00a0": "&nbsp;" };

// Not enough for attribute values: quotation marks are left as they are.
export function escapeHtml(text) {
  return String(text).replace(/[&<>\u00a0]/g, (ch) => HTML_ENTITIES[ch]);
}

// The time in base 36 followed by random base-36 digits; never checked for collisions.
export function generateId() {
  return Date.now().toString(36) + Math.random().toString(36).slice(2);
}

function copyProfiles(list) {
  return JSON.parse(JSON.stringify(list));
}

export function createProfileStore({ win, state, bridge, t, showMessage }) {
  // Views that redraw the list after a failed save has put it back.
  const revertListeners = [];

  function findProfile(id) {
    return state.profiles.find((p) => p.id === id);
  }

  // `entry` is the list entry itself when known: ids can repeat in a file that
  // was edited by hand or merged.
  function profileEntry(id, entry) {
    return entry && state.profiles.includes(entry) ? entry : findProfile(id);
  }

  // Names are one per profile, compared without surrounding spaces and
  // without regard to case. `except` is the entry whose own name does not count.
  function nameTaken(name, except = null) {
    const wanted = String(name ?? "").trim().toLocaleLowerCase();
    return state.profiles.some((p) => p !== except && String(p.name ?? "").trim().toLocaleLowerCase() === wanted);
  }

  // `name`, or `name (2)`, `name (3)`, ... : the first one no profile has.
  function uniqueName(name) {
    const base = String(name ?? "").trim();
    if (!nameTaken(base)) return base;
    for (let n = 2; ; n++) {
      const candidate = `${base} (${n})`;
      if (!nameTaken(candidate)) return candidate;
    }
  }

  async function loadProfilesFromBackend() {
    try {
      const answer = await bridge.invoke("load_profiles", {}, { detail: true });
      state.profiles = Array.isArray(answer) ? answer : [];
      state.profileLoadError = null;
    } catch (err) {
      win.console.error("Could not load profiles:", errorText(err));
      state.profiles = [];
      state.profileLoadError = err;
    }
    state.storedProfiles = copyProfiles(state.profiles);
  }

  // The file stays on disk untouched until the next save, which keeps it as
  // profiles.dat.bak: the user is told both.
  function warnUnreadableProfiles() {
    if (state.profileLoadError === null) return;
    const err = state.profileLoadError;
    showMessage(explainedMessage(t, err, t("alertProfilesUnreadable", { error: errorText(err) })), "warning");
  }

  function onRevert(listener) {
    revertListeners.push(listener);
  }

  // The back end's answer to a save: the list as saved. A password the
  // secret store took is no longer in the page either; an entry changed
  // since it was sent keeps what it holds now.
  function takeSaved(sent, entries, saved) {
    if (!Array.isArray(saved) || saved.length !== sent.length) return;
    saved.forEach((kept, i) => {
      const entry = entries[i];
      if (!state.profiles.includes(entry) || entry.id !== kept.id || entry.password !== sent[i].password) return;
      entry.password = kept.password;
      if (kept.passwordKept) entry.passwordKept = kept.passwordKept;
      else delete entry.passwordKept;
    });
  }

  // Sends the whole working list and waits. On failure the user sees the back
  // end's text and the working list goes back to what is stored. Resolves to
  // whether the list was stored.
  async function saveProfilesToBackend() {
    const entries = state.profiles.slice();
    const sent = copyProfiles(entries);
    try {
      const saved = await bridge.invoke("save_profiles", { profiles: sent, returnSaved: true }, { detail: true });
      takeSaved(sent, entries, saved);
      state.storedProfiles = copyProfiles(state.profiles);
      return true;
    } catch (err) {
      win.console.error("Could not save profiles:", errorText(err));
      state.profiles = copyProfiles(state.storedProfiles);
      if (state.currentProfileId !== null && !findProfile(state.currentProfileId)) state.currentProfileId = null;
      for (const listener of revertListeners) listener();
      await showMessage(explainedMessage(t, err, t("alertSaveFailed", { error: errorText(err) })), "error");
      return false;
    }
  }

  // After an upload without errors: the product (and custom path) goes into
  // the profile the form was loaded from, when it changed.
  function persistInstallToProfile() {
    if (state.currentProfileId === null) return;
    const p = findProfile(state.currentProfileId);
    if (!p) return;
    const product = state.config.product || "";
    const customPath = product === "custom" ? state.config.remotePath : "";
    if (p.product === product && p.customPath === customPath) return;
    p.product = product;
    p.customPath = customPath;
    return saveProfilesToBackend();
  }

  return {
    findProfile,
    profileEntry,
    nameTaken,
    uniqueName,
    loadProfilesFromBackend,
    warnUnreadableProfiles,
    onRevert,
    saveProfilesToBackend,
    persistInstallToProfile,
  };
}
