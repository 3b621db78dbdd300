// The upload log's rows: one per file (a symbol and the name, with what went
// wrong for a failed one) and the lines of the run itself. The log keeps its
// last LOG_ROW_LIMIT rows, under a line that counts the earlier ones; while
// it is full, its oldest file row moves to the end with the new texts, so a
// fast upload does not build and throw away thousands of nodes a second.

import { ICONS } from "../core/icons.mjs";
import { inNextFrame } from "../core/dom.mjs";
import { errorSentence } from "../core/errors.mjs";

export const LOG_ROW_LIMIT = 500;

// The row type of each file status; any other status is a failure.
const FILE_ROW_TYPES = { success: "success", unchanged: "unchanged", not_sent: "not-sent" };
const ROW_SYMBOLS = { success: "check", unchanged: "check", "not-sent": "dash", error: "cross" };

export function fileRowType(status) {
  return Object.prototype.hasOwnProperty.call(FILE_ROW_TYPES, status) ? FILE_ROW_TYPES[status] : "error";
}

function logRowClass(type) {
  return `log-${type} log-row`;
}

// File rows carry data-file; the run's own lines do not.
function isFileRow(row) {
  return row.hasAttribute("data-file");
}

// What a failed file's row says after its name, in the page's language: the
// sentence for the failure's kind, or that it could not be sent. The back
// end's own text is the row's detail.
export function fileFailureSentence(t, kind) {
  return errorSentence(t, { kind }) || t("errSendFailed");
}

// The back end's (or the system's) own text, folded under "Dettagli".
export function foldedDetail(doc, t, text) {
  const detail = doc.createElement("details");
  detail.className = "log-detail";
  const summary = doc.createElement("summary");
  summary.textContent = t("detailLabel");
  const raw = doc.createElement("span");
  raw.className = "log-detail-text";
  raw.textContent = text;
  detail.append(summary, raw);
  return detail;
}

export function createUploadLog({ win, t }) {
  const doc = win.document;
  const logElement = () => doc.getElementById("upload-log");
  let rows = 0; // rows in the log
  let earlier = 0; // rows dropped from its top
  let scroll = null; // the frame request of a scroll to the log's end, or null

  function newLogRow(type) {
    const row = doc.createElement("div");
    row.className = logRowClass(type);
    return row;
  }

  // The symbol of a file row, parsed once and then cloned.
  const fileRowSymbols = {};
  function fileRowSymbol(type) {
    const key = ROW_SYMBOLS[type];
    if (!fileRowSymbols[key]) {
      const holder = doc.createElement("template");
      holder.innerHTML = ICONS[key];
      fileRowSymbols[key] = holder.content.firstChild;
    }
    return fileRowSymbols[key].cloneNode(true);
  }

  // "✕ css/style.css — Permesso negato: ..." with the back end's own text
  // ("553 Could not create file.") folded below it; "– a.txt — non inviato"
  // for a file the run never sent.
  function fileRowContent(type, filename, reason, kind) {
    const text = doc.createElement("span");
    if (type === "error") text.textContent = `${filename} — ${fileFailureSentence(t, kind)}`;
    else if (type === "not-sent") text.textContent = `${filename} — ${t("fileNotSent")}`;
    else text.textContent = filename;
    const content = [fileRowSymbol(type), text];
    if (type === "error" && reason) content.push(foldedDetail(doc, t, reason));
    return content;
  }

  function newFileRow(status, filename, reason, kind) {
    const type = fileRowType(status);
    const row = newLogRow(type);
    row.setAttribute("data-file", "");
    row.append(...fileRowContent(type, filename, reason, kind));
    return row;
  }

  // Makes the file row `row` show another file: the same row, new contents.
  function refillFileRow(row, status, filename, reason, kind) {
    const type = fileRowType(status);
    row.className = logRowClass(type);
    row.replaceChildren(...fileRowContent(type, filename, reason, kind));
    return row;
  }

  // The log's oldest row, below the line of earlier rows.
  function oldestLogRow(log) {
    const row = log.firstElementChild;
    return row && row.classList.contains("log-earlier") ? row.nextElementSibling : row;
  }

  // A row for the file `entry` ([status, filename, reason, kind]), reusing the
  // oldest file row while the log is full.
  function fileRowFor(log, entry, counts) {
    if (rows + counts.added >= LOG_ROW_LIMIT && counts.reused < rows) {
      // Taken out of the log, so the next oldest comes first the next time.
      const oldest = oldestLogRow(log);
      if (oldest && isFileRow(oldest)) {
        counts.reused += 1;
        return refillFileRow(oldest, ...entry);
      }
    }
    counts.added += 1;
    return newFileRow(...entry);
  }

  // Appends rows (a node or fragment holding `count` rows), drops the oldest
  // beyond the limit and keeps the count of earlier lines on top.
  function appendLogRows(added, count) {
    const log = logElement();
    log.appendChild(added);
    rows += count;
    let marker = log.firstElementChild;
    if (!marker || !marker.classList.contains("log-earlier")) marker = null;
    while (rows > LOG_ROW_LIMIT) {
      log.removeChild(oldestLogRow(log));
      rows -= 1;
      earlier += 1;
    }
    if (earlier > 0) {
      if (!marker) {
        marker = doc.createElement("div");
        marker.className = "log-info log-earlier";
        log.prepend(marker);
      }
      marker.textContent = t("uploadLogEarlier", { n: earlier });
    }
  }

  function scrollToEnd() {
    const log = logElement();
    log.scrollTop = log.scrollHeight;
  }

  // Outside a frame, the scroll waits for the next one: reading the height now
  // would lay the page out once here and once more when it paints.
  function scrollToEndSoon() {
    if (scroll !== null) return;
    scroll = inNextFrame(win, () => {
      scroll = null;
      scrollToEnd();
    });
  }

  function cancelScroll() {
    if (scroll === null) return;
    win.cancelAnimationFrame(scroll);
    scroll = null;
  }

  // Rows of files left out before they were shown: counted among the earlier ones.
  function countEarlier(n) {
    earlier += n;
  }

  // The rows of `files` ([status, filename, reason, kind], oldest first). In a
  // frame (`inFrame`) the log scrolls to its end at once, else in the next frame.
  function appendFileRows(files, inFrame) {
    // Rows that would be dropped at once are never built.
    const first = Math.max(0, files.length - LOG_ROW_LIMIT);
    earlier += first;
    const log = logElement();
    const fragment = doc.createDocumentFragment();
    const counts = { added: 0, reused: 0 };
    for (let i = first; i < files.length; i++) fragment.appendChild(fileRowFor(log, files[i], counts));
    // Reused rows left the log for the fragment: they come back at its end.
    rows -= counts.reused;
    earlier += counts.reused;
    appendLogRows(fragment, files.length - first);
    if (inFrame) {
      cancelScroll();
      scrollToEnd();
    } else {
      scrollToEndSoon();
    }
  }

  // One line of type "info", "success" or "error"; its text as plain text
  // unless `html` (static mark-up of the page's own).
  function addLine(text, type, html) {
    const row = newLogRow(type);
    if (html) row.innerHTML = text;
    else row.textContent = text;
    appendLogRows(row, 1);
    scrollToEndSoon();
  }

  function clear() {
    cancelScroll();
    rows = 0;
    earlier = 0;
    logElement().replaceChildren();
  }

  return { appendFileRows, addLine, countEarlier, clear };
}
