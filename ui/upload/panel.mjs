// The upload panel's fixed parts: the heading, the status line under it, the
// folder badge and the progress bar.

import { hide, show } from "../core/dom.mjs";

// The last piece of a local path, "/" and "\" both separators, trailing ones ignored.
export function folderBaseName(path) {
  const trimmed = String(path).replace(/[\\/]+$/, "");
  const pieces = trimmed.split(/[\\/]/);
  return pieces[pieces.length - 1];
}

export function createUploadPanel({ doc, t }) {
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
    heading.classList.toggle("title-error", key === "uploadTitleFailed" || key === "uploadTitleErrors");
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

  return { setUploadStatus, setUploadHeading, showFolderBadge, setProgressBar };
}
