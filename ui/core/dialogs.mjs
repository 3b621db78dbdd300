// The page's dialogs: dimmed full-window layers (class modal-overlay) shown
// over each other, the topmost last. Each dialog's own module says what its
// cancel is (Escape and a click on the backdrop run it); the focus stays
// inside the topmost dialog and goes back where it was when it closes.

import { hide, isDisplayed, show } from "./dom.mjs";

const FOCUSABLE = 'button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

// A control inside a wizard panel counts only while that panel is shown.
function inShownPanel(el) {
  const panel = el.closest(".panel");
  return !panel || panel.classList.contains("active");
}

function focusableIn(container) {
  return [...container.querySelectorAll(FOCUSABLE)].filter(
    (el) =>
      !el.disabled && el.getAttribute("aria-hidden") !== "true" && !el.closest("[hidden]") && isDisplayed(el) && inShownPanel(el)
  );
}

export function createDialogs({ doc }) {
  const byId = (id) => doc.getElementById(id);
  // Open dialogs, the topmost last, each with the element that had the focus
  // before it opened (given back when it closes).
  const openDialogs = [];
  // What Escape and a click on the backdrop do for each dialog.
  const cancels = {};

  function onCancel(id, cancel) {
    cancels[id] = cancel;
  }

  function openDialog(id) {
    const overlay = byId(id);
    if (!openDialogs.some((d) => d.id === id)) {
      openDialogs.push({ id, returnTo: doc.activeElement });
    }
    show(overlay, "flex");
    // The safe choice takes the focus: Enter never confirms by accident.
    const initial = overlay.querySelector("[data-dialog-initial]") || focusableIn(overlay)[0];
    if (initial) initial.focus();
  }

  // Hides the dialog and gives the focus back to where it was, or to
  // `fallback` when that element is gone or hidden.
  function closeDialog(id, fallback) {
    const at = openDialogs.findIndex((d) => d.id === id);
    hide(byId(id));
    if (at === -1) return;
    const [{ returnTo }] = openDialogs.splice(at, 1);
    const below = openDialogs.length > 0 ? byId(openDialogs[openDialogs.length - 1].id) : null;
    const candidates = [returnTo, fallback, below && focusableIn(below)[0]];
    const target = candidates.find((el) => el && doc.contains(el) && isDisplayed(el) && !el.disabled);
    if (target && typeof target.focus === "function") target.focus();
  }

  // Tab and Shift+Tab go round inside `container`: past its last control to
  // its first and back. Without this, the page's last Tab would leave the
  // page for the window around it, an invisible stop before the first control.
  function keepTabInside(event, container) {
    const items = focusableIn(container);
    if (items.length === 0) {
      event.preventDefault();
      return;
    }
    const first = items[0];
    const last = items[items.length - 1];
    const inside = container.contains(doc.activeElement);
    if (event.shiftKey && (!inside || doc.activeElement === first)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (!inside || doc.activeElement === last)) {
      event.preventDefault();
      first.focus();
    }
  }

  function onDialogKeydown(event) {
    if (openDialogs.length === 0) {
      const app = doc.querySelector(".app");
      if (event.key === "Tab" && app && isDisplayed(app)) keepTabInside(event, app);
      return;
    }
    const { id } = openDialogs[openDialogs.length - 1];
    const overlay = byId(id);
    if (event.key === "Escape") {
      // A profile being renamed takes its own Escape: it ends the renaming only.
      if (event.target && event.target.classList && event.target.classList.contains("profile-item-name-input")) return;
      event.preventDefault();
      event.stopPropagation();
      cancels[id]();
      return;
    }
    if (event.key === "Tab") keepTabInside(event, overlay);
  }

  function isOpen(id) {
    return openDialogs.some((d) => d.id === id);
  }

  function install() {
    doc.querySelectorAll(".modal-overlay").forEach((overlay) => {
      overlay.addEventListener("click", (event) => {
        if (event.target !== overlay) return;
        cancels[overlay.id]();
      });
    });
    doc.addEventListener("keydown", onDialogKeydown, true);
  }

  return { onCancel, openDialog, closeDialog, isOpen, install };
}
