/* The upload screen does the same work per event however many files an upload
   has: events only record what changed, and the screen catches up in one
   animation frame (counters, bar, status, new log rows, one scroll to the
   end), at most every UPLOAD_VIEW_INTERVAL_MS: often enough to look live,
   rarely enough to leave the machine to the upload (each catch-up costs the
   web process a repaint, about 13 ms of CPU without a GPU, so the page's cost
   follows the upload's duration, not its file count). Building and laying out
   rows is most of a catch-up's cost (about 25 us a row), and a fast upload
   would rebuild the whole log every frame: so the log takes up to
   LOG_ROWS_PER_FRAME rows in any frame, and more only once LOG_CATCH_UP_MS
   have passed since it last did. A slow upload's rows show in the frame after
   they come; a fast one's scroll by once a second, which is as fast as anyone
   could read them. */

import { inNextFrame } from "../core/dom.mjs";
import { LOG_ROW_LIMIT } from "./log.mjs";

const UPLOAD_VIEW_INTERVAL_MS = 200;
const LOG_ROWS_PER_FRAME = 100;
const LOG_CATCH_UP_MS = 1000;

export function createUploadView({ win, state, clock, t, setI18n, panel, bytes, log }) {
  const doc = win.document;
  const view = {
    frame: null, // the pending wait and frame request, or null
    shownAt: -Infinity, // clock time of the last catch-up
    logShownAt: -Infinity, // clock time of the last catch-up that took more than LOG_ROWS_PER_FRAME rows
    progress: null, // latest { current, total, filename } not yet shown
    files: [], // [status, filename, reason, kind] of file rows not yet shown, oldest first
  };

  // The counts of the run, for automated checks: <body data-upload-success,
  // data-upload-errors, data-upload-unchanged>, written when the screen catches up.
  function showCounts() {
    const data = doc.body.dataset;
    data.uploadSuccess = state.uploadSuccess;
    data.uploadErrors = state.uploadErrors;
    data.uploadUnchanged = state.uploadUnchanged;
  }

  // Whether the log takes its pending rows now: a few at any frame, many only
  // once LOG_CATCH_UP_MS have passed since it last took many.
  function logRowsDue(now) {
    const pending = view.files.length;
    return pending > 0 && (pending <= LOG_ROWS_PER_FRAME || now - view.logShownAt >= LOG_CATCH_UP_MS);
  }

  // Shows what the events recorded. In a frame (`inFrame`), the log takes its
  // rows when they are due and scrolls at once; otherwise (the upload's end, a
  // cancel, a line of its own) it takes them all and scrolls in the next frame.
  function showPendingProgress(inFrame) {
    bytes.showIfChanged();
    const progress = view.progress;
    if (progress) {
      const { current, total, filename } = progress;
      panel.setProgressBar(total > 0 ? Math.round((current / total) * 100) : 0);
      setI18n(doc.getElementById("progress-files"), "progressFiles", { current, total });
      if (!state.cancelRequested) panel.setUploadStatus(t("uploadFile", { file: filename }));
      view.progress = null;
      showCounts();
    }
    const files = view.files;
    const now = clock.now();
    if (inFrame ? logRowsDue(now) : files.length > 0) {
      if (files.length > LOG_ROWS_PER_FRAME) view.logShownAt = now;
      view.files = [];
      log.appendFileRows(files, inFrame);
    }
  }

  function onUploadFrame() {
    view.frame = null;
    view.shownAt = clock.now();
    showPendingProgress(true);
    // Rows not yet due wait for a later frame, whether or not more events come.
    if (view.files.length > 0) requestUploadFrame();
  }

  function requestUploadFrame() {
    if (view.frame !== null) return;
    const frame = {};
    view.frame = frame;
    const inFrame = () => {
      frame.timer = undefined;
      frame.raf = inNextFrame(win, onUploadFrame);
    };
    const wait = view.shownAt + UPLOAD_VIEW_INTERVAL_MS - clock.now();
    if (wait > 0) frame.timer = win.setTimeout(inFrame, wait);
    else inFrame();
  }

  function cancelUploadFrame() {
    const frame = view.frame;
    if (frame === null) return;
    if (frame.timer !== undefined) win.clearTimeout(frame.timer);
    if (frame.raf != null) win.cancelAnimationFrame(frame.raf);
    view.frame = null;
  }

  // True while a catch-up waits for its frame.
  function framePending() {
    return view.frame !== null;
  }

  // The progress of one file event ([status, filename, reason, kind] for its row).
  function queueFile(current, total, entry) {
    view.progress = { current, total, filename: entry[1] };
    view.files.push(entry);
    // Bounded while no frame comes (a hidden window): only the last rows can show.
    if (view.files.length >= 2 * LOG_ROW_LIMIT) {
      log.countEarlier(view.files.length - LOG_ROW_LIMIT);
      view.files = view.files.slice(-LOG_ROW_LIMIT);
    }
    requestUploadFrame();
  }

  // Shows at once what waits for the next frame.
  function flushUploadView() {
    cancelUploadFrame();
    showPendingProgress(false);
  }

  function clearUploadLog() {
    cancelUploadFrame();
    view.logShownAt = -Infinity;
    view.progress = null;
    view.files = [];
    log.clear();
    showCounts();
  }

  // One line of the run's own, after every file row that came before it.
  function addLog(text, type = "info", html = false) {
    flushUploadView();
    log.addLine(text, type, html);
  }

  return { queueFile, requestUploadFrame, flushUploadView, clearUploadLog, addLog, framePending };
}
