// The profile window behind the gear button: one row a profile, each with
// edit, rename, duplicate and delete, and the delete dialog.

import { hide, onClicks, show } from "../core/dom.mjs";
import { serverLabel } from "../connection/server-label.mjs";
import { generateId } from "./store.mjs";

// user@host:port, with an IPv6 address in brackets: two profiles of one name
// (an older file may hold such) are told apart by where they connect.
export function connectionLabel(p) {
  const user = String(p.username ?? "");
  return `${user ? user + "@" : ""}${serverLabel(String(p.host ?? ""), String(p.port ?? ""))}`;
}

export function createProfileManager(deps) {
  const { doc, state, t, showMessage, dialogs, store, select, form } = deps;
  const byId = (id) => doc.getElementById(id);

  function createIconButton(className, tooltip, src, onClick) {
    const button = doc.createElement("button");
    button.type = "button";
    button.className = className;
    button.title = tooltip;
    const img = doc.createElement("img");
    img.src = src;
    img.alt = "";
    button.appendChild(img);
    button.addEventListener("click", onClick);
    return button;
  }

  function renderProfileList() {
    const list = byId("profile-list");
    const empty = byId("profile-empty");
    list.replaceChildren();

    if (state.profiles.length === 0) {
      hide(list);
      show(empty);
      return;
    }
    hide(empty);
    show(list, "flex");

    for (const p of state.profiles) {
      const item = doc.createElement("div");
      item.className = "profile-item";
      item.setAttribute("data-id", String(p.id ?? ""));

      const info = doc.createElement("div");
      info.className = "profile-item-info";
      const name = doc.createElement("div");
      name.className = "profile-item-name";
      name.textContent = String(p.name ?? "");
      const host = doc.createElement("div");
      host.className = "profile-item-host";
      host.textContent = `${connectionLabel(p)} • ${String(p.protocol ?? "").toUpperCase()}`;
      info.append(name, host);

      const actions = doc.createElement("div");
      actions.className = "profile-item-actions";
      actions.append(
        createIconButton("btn-edit", t("tipEdit"), "assets/edit.svg", () => editProfileFromList(p)),
        createIconButton("btn-rename", t("tipRename"), "assets/rename.svg", () => startRename(item, p)),
        createIconButton("btn-duplicate", t("tipDuplicate"), "assets/duplicate.svg", () =>
          duplicateProfile(p.id, p)
        ),
        createIconButton("btn-delete", t("tipDelete"), "assets/delete.svg", () => confirmDeleteProfile(p.id, p))
      );

      item.append(info, actions);
      list.appendChild(item);
    }
  }

  // The selector and the list drawn anew from the working list.
  function renderLists() {
    select.renderProfileSelect();
    renderProfileList();
  }

  function hideProfilesWindow() {
    dialogs.closeDialog("modal-profiles");
  }

  function openProfilesWindow() {
    renderProfileList();
    dialogs.openDialog("modal-profiles");
  }

  // "Edit": the profile goes into the step-1 form (asking first about unsaved
  // edits) and the profile window closes, leaving the user on its fields.
  function editProfileFromList(p) {
    if (!state.profiles.includes(p)) return;
    hideProfilesWindow();
    form.onProfileChosen(p.id);
    if (!state.pendingProfileChoice) select.showChosen(p.id);
  }

  // "Rename": the name turns into a field in place; Enter or leaving it saves,
  // Escape keeps the old name.
  function startRename(item, p) {
    const nameEl = item.querySelector(".profile-item-name");
    if (!nameEl || item.querySelector(".profile-item-name-input")) return;
    const input = doc.createElement("input");
    input.type = "text";
    input.className = "profile-item-name-input";
    input.value = String(p.name ?? "");
    input.setAttribute("aria-label", t("tipRename"));
    nameEl.replaceWith(input);
    input.focus();
    input.select();
    let done = false;
    const finish = async (keep) => {
      if (done) return;
      done = true;
      const name = input.value.trim();
      if (keep && name && name !== p.name && store.nameTaken(name, p)) {
        renderProfileList();
        await showMessage(t("alertProfileNameTaken", { name }), "warning");
        return;
      }
      if (keep && name && name !== p.name && state.profiles.includes(p)) {
        p.name = name;
        if (state.currentProfileId === p.id) {
          const field = byId("profile-name");
          const unchanged = !form.formHasUnsavedEdits();
          field.value = name;
          if (unchanged) form.takeFormSnapshot();
        }
        await store.saveProfilesToBackend();
        select.renderProfileSelect();
        if (state.currentProfileId !== null) select.showChosen(state.currentProfileId);
      }
      renderProfileList();
    };
    input.addEventListener("keydown", (event) => {
      if (event.key === "Enter") {
        event.preventDefault();
        finish(true);
      } else if (event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
        finish(false);
      }
    });
    input.addEventListener("blur", () => finish(true));
  }

  async function duplicateProfile(id, entry) {
    const p = store.profileEntry(id, entry);
    if (!p) return;
    state.profiles.push({ ...p, id: generateId(), name: store.uniqueName(String(p.name ?? "") + t("profileCopySuffix")) });
    if (!(await store.saveProfilesToBackend())) return;
    renderLists();
  }

  function confirmDeleteProfile(id, entry) {
    const p = store.profileEntry(id, entry);
    if (!p) return;
    state.profileToDelete = p.id;
    state.profileToDeleteEntry = p;
    byId("confirm-profile-name").textContent = String(p.name ?? "");
    dialogs.openDialog("modal-confirm");
  }

  async function deleteProfile() {
    if (state.profileToDelete === null) return;
    const id = state.profileToDelete;
    const entry = store.profileEntry(id, state.profileToDeleteEntry);
    state.profiles = state.profiles.filter((p) => p !== entry);
    const stored = await store.saveProfilesToBackend();
    if (stored && state.currentProfileId === id && !store.findProfile(id)) {
      form.clearForm();
      select.showChosen("");
    }
    state.profileToDelete = null;
    state.profileToDeleteEntry = null;
    dialogs.closeDialog("modal-confirm");
    renderLists();
  }

  function cancelDelete() {
    state.profileToDelete = null;
    state.profileToDeleteEntry = null;
    dialogs.closeDialog("modal-confirm");
  }

  function install() {
    onClicks(doc, {
      "btn-manage-profiles": openProfilesWindow,
      "modal-close": hideProfilesWindow,
      "btn-close-modal": hideProfilesWindow,
      "btn-cancel-delete": cancelDelete,
      "btn-confirm-delete": deleteProfile,
    });
    dialogs.onCancel("modal-profiles", hideProfilesWindow);
    dialogs.onCancel("modal-confirm", cancelDelete);
  }

  store.onRevert(() => {
    if (byId("modal-profiles").style.display !== "none") renderProfileList();
  });

  return { renderProfileList, renderLists, duplicateProfile, confirmDeleteProfile, deleteProfile, install };
}
