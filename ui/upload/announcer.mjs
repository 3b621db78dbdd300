/* Screen readers hear the per-file results through a polite live region, at
   most once a second however fast the files go; the latest summary (a text,
   or a function giving it) wins. */

const ANNOUNCE_INTERVAL_MS = 1000;

export function createAnnouncer({ win }) {
  const region = () => win.document.getElementById("upload-announcer");
  let lastAnnouncedAt = -Infinity;
  let timer = null;
  let pending = null;

  function announce(text) {
    pending = text;
    if (timer !== null) return;
    const wait = Math.max(0, lastAnnouncedAt + ANNOUNCE_INTERVAL_MS - Date.now());
    timer = win.setTimeout(flush, wait);
  }

  function flush() {
    timer = null;
    if (pending === null) return;
    region().textContent = typeof pending === "function" ? pending() : pending;
    pending = null;
    lastAnnouncedAt = Date.now();
  }

  function clearAnnouncements() {
    if (timer !== null) win.clearTimeout(timer);
    timer = null;
    pending = null;
    region().textContent = "";
  }

  return { announce, clearAnnouncements };
}
