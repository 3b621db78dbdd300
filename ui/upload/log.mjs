// The upload log's rows: one per file (a check or cross symbol and the name,
// with the reason of a failure) and the lines of the run itself. The log keeps
// its last LOG_ROW_LIMIT rows, under a line that counts the earlier ones; while
// it is full, its oldest file row moves to the end with the new texts, so a
// fast upload does not build and throw away thousands of nodes a second.

import { ICONS } from "../core/icons.mjs";
import { inNextFrame } from "../core/dom.mjs";
import { errorSentence } from "../core/errors.mjs";

export const LOG_ROW_LIMIT = 500;

function logRowClass(type) {
  return `log-${type} log-row`;
}

function isFileRow(row) {
  return row.childNodes.length === 2 && row.lastChild.nodeName === "SPAN";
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

  // The check or cross symbol of a file row, parsed once and then cloned.
  const fileRowSymbols = {};
  function fileRowSymbol(status) {
    const key = status === "success" || status === "unchanged" ? "check" : "cross";
    if (!fileRowSymbols[key]) {
      const holder = doc.createElement("template");
      holder.innerHTML = ICONS[key];
      fileRowSymbols[key] = holder.content.firstChild;
    }
    return fileRowSymbols[key].cloneNode(true);
  }

  // "✕ css/style.css — 553 Could not create file.": the reason, when the back
  // end gave one, after the name. Where the back end also named what the failure
  // means (its kind), the plain sentence comes first and its own text follows:
  // "✕ big.bin — The server has run out of space. (552 Disk full)".
  function fileRowText(filename, reason, kind) {
    const sentence = errorSentence(t, { kind });
    if (sentence && reason) return `${filename} — ${sentence} (${reason})`;
    if (sentence || reason) return `${filename} — ${sentence || reason}`;
    return filename;
  }

  function newFileRow(status, filename, reason, kind) {
    const row = newLogRow(status);
    const name = doc.createElement("span");
    name.textContent = fileRowText(filename, reason, kind);
    row.append(fileRowSymbol(status), name);
    return row;
  }

  // Makes the file row `row` show another file: the same nodes, new texts.
  function refillFileRow(row, status, filename, reason, kind) {
    const className = logRowClass(status);
    if (row.className !== className) {
      row.firstChild.replaceWith(fileRowSymbol(status));
      row.className = className;
    }
    row.lastChild.textContent = fileRowText(filename, reason, kind);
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
