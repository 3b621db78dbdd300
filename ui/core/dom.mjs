// Small helpers for the page's elements. Dialogs and other layers are shown by
// giving them a display and hidden with display none.

export function show(el, display = "block") {
  el.style.display = display;
}

export function hide(el) {
  el.style.display = "none";
}

// False when the element or one of its ancestors is hidden by display none.
export function isDisplayed(el) {
  for (let node = el; node && node.nodeType === 1; node = node.parentElement) {
    if (node.style.display === "none") return false;
  }
  return true;
}

// Runs `action` in the window's next animation frame (at once where there are
// none). Returns the request, for cancelAnimationFrame, or null.
export function inNextFrame(win, action) {
  if (typeof win.requestAnimationFrame !== "function") {
    action();
    return null;
  }
  return win.requestAnimationFrame(action);
}

// Binds each button of `handlers` (element id -> click handler) in `doc`.
export function onClicks(doc, handlers) {
  for (const [id, handler] of Object.entries(handlers)) doc.getElementById(id).addEventListener("click", handler);
}
