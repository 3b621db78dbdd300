/* The line of bytes, throughput and time left under the progress bar. The
   rate is taken over the last few seconds of samples, so one slow or fast
   moment does not swing the estimate. */

import { hide, show } from "../core/dom.mjs";

const RATE_WINDOW_MS = 5000;
const RATE_SAMPLE_GAP_MS = 100;

// "1,5 MB" in Italian, "1.5 MB" in English: decimal units, one decimal below 100.
export function formatBytes(bytes, lang) {
  const units = ["B", "KB", "MB", "GB", "TB"];
  let value = Math.max(0, bytes);
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit += 1;
  }
  const digits = unit === 0 || value >= 100 ? 0 : 1;
  const locale = lang === "it" ? "it-IT" : "en-US";
  return `${value.toLocaleString(locale, { minimumFractionDigits: digits, maximumFractionDigits: digits })} ${units[unit]}`;
}

// "0:42", "12:05", "1:02:09".
export function formatDuration(seconds) {
  const whole = Math.max(0, Math.round(seconds));
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const sec = String(whole % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${sec}` : `${m}:${sec}`;
}

export function createByteLine({ doc, state, t, clock }) {
  const line = () => doc.getElementById("progress-bytes");
  const bytes = { samples: [], done: 0, total: 0, known: false, dirty: false };

  function reset() {
    bytes.samples = [];
    bytes.done = 0;
    bytes.total = 0;
    bytes.known = false;
    bytes.dirty = false;
    const el = line();
    el.textContent = "";
    hide(el);
  }

  // Records the bytes an event reports; false when it reports none.
  function note(done, total) {
    if (!Number.isFinite(done) || !Number.isFinite(total)) return false;
    const now = clock.now();
    const samples = bytes.samples;
    const last = samples[samples.length - 1];
    // One sample per gap bounds the list, however fast the events come.
    if (last && now - last[0] < RATE_SAMPLE_GAP_MS && samples.length > 1) last[1] = done;
    else samples.push([now, done]);
    while (samples.length > 2 && now - samples[1][0] >= RATE_WINDOW_MS) samples.shift();
    bytes.done = done;
    bytes.total = total;
    bytes.known = true;
    bytes.dirty = true;
    return true;
  }

  // Bytes per second over the window; null until half a second has been seen.
  function smoothedRate() {
    const samples = bytes.samples;
    if (samples.length < 2) return null;
    const [t0, b0] = samples[0];
    const [t1, b1] = samples[samples.length - 1];
    if (t1 - t0 < 500) return null;
    return ((b1 - b0) * 1000) / (t1 - t0);
  }

  // Writes the line when something new was noted since it was last written.
  function showIfChanged() {
    if (!bytes.dirty) return;
    bytes.dirty = false;
    if (!bytes.known) return;
    const size = (n) => formatBytes(n, state.currentLang);
    const parts = [t("uploadBytes", { done: size(bytes.done), total: size(bytes.total) })];
    const rate = smoothedRate();
    if (rate !== null && rate > 0 && bytes.done < bytes.total) {
      parts.push(t("uploadRate", { rate: size(rate) }));
      parts.push(t("uploadTimeLeft", { time: formatDuration((bytes.total - bytes.done) / rate) }));
    }
    const el = line();
    el.textContent = parts.join(" · ");
    show(el);
  }

  return { reset, note, showIfChanged };
}
