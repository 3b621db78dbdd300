// The upload panel's fixed parts: the heading, the status line under it, the
// destination, the folder badge and the progress bar.

import { hide, show } from "../core/dom.mjs";
import { serverLabel } from "../connection/server-label.mjs";

// The last piece of a local path, "/" and "\" both separators, trailing ones ignored.
export function folderBaseName(path) {
  const trimmed = String(path).replace(/[\\/]+$/, "");
  const pieces = trimmed.split(/[\\/]/);
  return pieces[pieces.length - 1];
}

export function createUploadPanel({ doc, t, setI18n }) {
  const byId = (id) => doc.getElementById(id);

  // The status line under the heading; "error" and "success" colour it.
  function setUploadStatus(text, tone = "") {
    const status = byId("upload-status");
    status.textContent = text;
    status.classList.toggle("status-error", tone === "error");
    status.classList.toggle("status-success", tone === "success");
  }

  // The panel's heading follows the run: in progress, complete, failed.
  function setUploadHeading(key) {
    const heading = byId("upload-title");
    heading.setAttribute("data-i18n", key);
    heading.textContent = t(key);
    heading.classList.toggle("title-error", ["uploadTitleFailed", "uploadTitleErrors", "uploadTitleLost"].includes(key));
  }

  // Where the files go, under the heading and in the result: "Destinazione
  // FTPS ftp.example.it:21 /public_html/_tallix/" (`where`: { protocol,
  // host, port, path }), or nothing (null).
  function showDestination(where) {
    for (const id of ["upload-destination", "result-destination"]) {
      const line = byId(id);
      if (!where) {
        line.hidden = true;
        line.replaceChildren();
        continue;
      }
      const part = (className, text) => {
        const span = doc.createElement("span");
        span.className = className;
        if (text !== undefined) span.textContent = text;
        return span;
      };
      const label = part("destination-label");
      setI18n(label, "uploadDestinationLabel");
      line.replaceChildren(
        label,
        part("destination-protocol", String(where.protocol).toUpperCase()),
        part("destination-server", serverLabel(where.host, where.port)),
        part("destination-path", where.path),
      );
      line.hidden = false;
    }
  }

  // The name of the folder being sent; hidden when the path has none.
  function showFolderBadge(localFolder) {
    const folderName = folderBaseName(localFolder);
    const badge = byId("upload-folder-badge");
    if (folderName) {
      byId("upload-folder-name").textContent = folderName;
      show(badge, "inline-flex");
    } else {
      hide(badge);
    }
  }

  function setProgressBar(percent) {
    byId("progress-fill").style.width = `${percent}%`;
    byId("progress-percent").textContent = `${percent}%`;
    const bar = byId("progress-bar");
    bar.setAttribute("aria-valuenow", String(percent));
    bar.setAttribute("aria-valuetext", `${percent}%`);
  }

  return { setUploadStatus, setUploadHeading, showDestination, showFolderBadge, setProgressBar };
}
