/* The line of bytes, throughput and time left under the progress bar, from
   the first byte on. The time left follows the files as well as the bytes
   (estimate.mjs) and shows once it is stable. In an update run the bytes of
   the files left as they were come off both sides, and those files are
   counted apart at the end of the line. */

import { hide, show } from "../core/dom.mjs";
import { createEstimate } from "./estimate.mjs";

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
  const estimate = createEstimate();
  let run = freshRun();

  function freshRun() {
    return {
      known: false, // an event has told bytes
      dirty: false, // something new since the line was written
      done: 0, // bytes done and in all, as the back end counts them
      total: 0,
      unchangedBytes: 0, // of those, the files left as they were
      files: null, // files in the run, once an event has told
      reported: 0, // files reported, whatever their outcome
      sent: 0, // files that went out (sent or failed)
      skipped: 0, // files that did not go out (unchanged, not sent)
      unchanged: 0,
    };
  }

  function reset() {
    estimate.reset();
    run = freshRun();
    const el = line();
    el.textContent = "";
    hide(el);
  }

  function noteTime() {
    const toSend = run.total - run.unchangedBytes;
    const sentBytes = run.done - run.unchangedBytes;
    estimate.note(
      clock.now(),
      { files: run.sent, bytes: sentBytes, skipped: run.skipped },
      { files: filesLeft(), bytes: toSend - sentBytes },
    );
    run.known = true;
    run.dirty = true;
  }

  // Before the first file is reported the run's file count is not known:
  // at least the file in flight is left.
  function filesLeft() {
    return run.files === null ? 1 : run.files - run.reported;
  }

  function takeBytes(done, total) {
    run.done = Math.max(run.done, done);
    run.total = total;
  }

  // The bytes of an "upload-bytes" event; false when it tells none.
  function noteBytes(done, total) {
    if (!Number.isFinite(done) || !Number.isFinite(total)) return false;
    takeBytes(done, total);
    noteTime();
    return true;
  }

  // The outcome of file `current` of `files` with its event's bytes (when it
  // has them); false when it tells no bytes.
  function noteFile(current, files, status, done, total) {
    if (Number.isInteger(files) && files >= 0) {
      if (run.files === null && run.known) estimate.forgetStability();
      run.files = files;
    }
    run.reported += 1;
    if (status === "unchanged" || status === "not_sent") run.skipped += 1;
    else run.sent += 1;
    if (status === "unchanged") run.unchanged += 1;
    if (!Number.isFinite(done) || !Number.isFinite(total)) return false;
    // An unchanged file counts whole when it is reported, and nothing before.
    if (status === "unchanged") run.unchangedBytes += Math.max(0, done - run.done);
    takeBytes(done, total);
    noteTime();
    return true;
  }

  // Writes the line when something new was noted since it was last written.
  function showIfChanged() {
    if (!run.dirty) return;
    run.dirty = false;
    if (!run.known) return;
    const size = (n) => formatBytes(n, state.currentLang);
    const total = run.total - run.unchangedBytes;
    const done = run.done - run.unchangedBytes;
    const parts = [t("uploadBytes", { done: size(done), total: size(total) })];
    if (done < total) {
      const rate = estimate.rate();
      if (rate !== null && rate > 0) parts.push(t("uploadRate", { rate: size(rate) }));
      const left = estimate.timeLeft({ files: filesLeft(), bytes: total - done });
      if (left !== null) parts.push(t("uploadTimeLeft", { time: formatDuration(left / 1000) }));
    }
    if (run.unchanged > 0) parts.push(t("countUnchanged", { n: run.unchanged }));
    const el = line();
    el.textContent = parts.join(" · ");
    show(el);
  }

  return { reset, noteBytes, noteFile, showIfChanged };
}
