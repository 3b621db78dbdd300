// Step 4, the upload screen: asks the back end whether the destination
// exists, asks before overwriting, sends the upload, follows its events to
// the result, and offers retry, resume and a new installation.

import { hide, inNextFrame, onClicks, show } from "../core/dom.mjs";
import { errorKind, errorSentence, errorText } from "../core/errors.mjs";
import { showUnreadable } from "../core/unreadable.mjs";
import { getFullRemotePath, getUploadConfig } from "../wizard/remote-path.mjs";

export function createUploadScreen(deps) {
  const { win, state, bridge, t, setI18n, dialogs, nav, panel, connecting, announcer, bytes, view, result } = deps;
  const { persistInstallToProfile } = deps;
  const doc = win.document;
  const byId = (id) => doc.getElementById(id);
  const config = state.config;
  const { setUploadStatus, setUploadHeading } = panel;
  const { setUploadConnecting } = connecting;
  const { addLog, flushUploadView } = view;

  function setJobRunning(running) {
    state.jobRunning = running;
    nav.updatePrevButtonState();
    byId("btn-retry-upload").disabled = running;
  }

  function resetCounts() {
    state.uploadSuccess = 0;
    state.uploadErrors = 0;
    state.uploadUnchanged = 0;
    state.uploadFailedFiles = [];
  }

  // A failed back-end call in the upload log: the sentence that explains it
  // (when its kind is known), then "Error: " and the back end's own text.
  function logBackendError(err) {
    const sentence = errorSentence(t, err);
    if (sentence) addLog(sentence, "error");
    addLog("Error: " + errorText(err), "error");
  }

  // Step 4 becomes the current step again (after a result it is shown completed).
  function markStepFourActive(active) {
    const stepFour = doc.querySelector('.step[data-step="4"]');
    if (!stepFour) return;
    stepFour.classList.toggle("active", active);
    stepFour.classList.toggle("completed", !active);
  }

  // With { update: "changed" } only what changed is sent, and an existing
  // destination asks nothing (retry and resume run this way).
  async function startUpload(options = {}) {
    if (state.jobRunning) return;
    setJobRunning(true);
    resetCounts();
    nav.hideNextButton();
    panel.showFolderBadge(config.localFolder);

    setUploadStatus(t("uploadVerifying"));
    setUploadHeading("uploadTitle");
    view.clearUploadLog();
    bytes.reset();
    hide(byId("upload-complete"));
    hide(byId("btn-retry-upload"));
    hide(byId("btn-resume-upload"));

    addLog(t("uploadStarting", { protocol: String(config.ftp.protocol).toUpperCase() }), "info");
    const fullPath = getFullRemotePath(config);
    const request = getUploadConfig(config);
    addLog(t("uploadDestination", { path: fullPath }), "info");
    const update = options.update === "changed";

    let exists;
    setUploadConnecting(true);
    try {
      exists = await bridge.invoke("check_remote_dir", { config: request }, { detail: true });
    } catch (err) {
      logBackendError(err);
      setUploadStatus(t("uploadErrorConnection"), "error");
      setUploadHeading("uploadTitleFailed");
      setJobRunning(false);
      return;
    } finally {
      setUploadConnecting(false);
    }

    if (exists === true && update) {
      await doUpload({ ...request, update: "changed" });
      return;
    }
    if (exists === true) {
      state.pendingUploadConfig = request;
      fillFolderExistsMessage(fullPath);
      dialogs.openDialog("modal-folder-exists");
      return;
    }
    await doUpload(request);
  }

  // The path goes in bold as a text node: it can never become mark-up.
  function fillFolderExistsMessage(path) {
    const target = byId("folder-exists-msg");
    const text = t("folderExistsMsg");
    const marker = "{path}";
    const at = text.indexOf(marker);
    target.replaceChildren();
    if (at === -1) {
      target.textContent = text;
      return;
    }
    const bold = doc.createElement("strong");
    bold.textContent = path;
    target.append(text.slice(0, at), bold, text.slice(at + marker.length));
  }

  // The dialog's two ways on: every file, or only what changed ("update":"changed").
  async function confirmOverwrite(update) {
    dialogs.closeDialog("modal-folder-exists");
    const request = state.pendingUploadConfig;
    if (!request) return;
    try {
      await doUpload(update === "changed" ? { ...request, update: "changed" } : request);
    } finally {
      if (state.pendingUploadConfig === request) state.pendingUploadConfig = null;
    }
  }

  // The dialog's cancel button, Escape and a click on its backdrop all end here:
  // the pending request (password included) is dropped.
  function cancelOverwrite() {
    state.pendingUploadConfig = null;
    setJobRunning(false);
    dialogs.closeDialog("modal-folder-exists");
    nav.goToStep(3);
    addLog(t("uploadCancelled"), "info");
  }

  function setStopButton(visible) {
    const button = byId("btn-stop-upload");
    button.disabled = false;
    if (visible) show(button, "inline-flex");
    else {
      hide(button);
      // Nothing left to stop: the question goes away with the button.
      if (dialogs.isOpen("modal-stop-upload")) dialogs.closeDialog("modal-stop-upload", byId("upload-title"));
    }
  }

  // Escape while an upload runs asks whether to stop it.
  function onEscape(event) {
    if (event.key !== "Escape" || event.defaultPrevented) return;
    const button = byId("btn-stop-upload");
    if (!state.jobRunning || button.disabled || button.style.display === "none") return;
    event.preventDefault();
    dialogs.openDialog("modal-stop-upload");
  }

  function keepUploading() {
    dialogs.closeDialog("modal-stop-upload", byId("btn-stop-upload"));
  }

  function stopFromDialog() {
    dialogs.closeDialog("modal-stop-upload", byId("btn-stop-upload"));
    cancelUpload();
  }

  async function doUpload(request) {
    setUploadStatus(t("uploadConnecting"));
    addLog(t("uploadInProgress"), "info");
    setUploadConnecting(true);
    state.cancelShown = false;
    state.cancelRequested = false;
    setStopButton(true);
    // The desktop notification at the end of a long run speaks the page's language
    // (which stays as it is until the run ends: it may change on step 1 only).
    bridge.invoke("set_language", { language: state.currentLang }).catch(() => {});
    try {
      await bridge.invoke("upload_folder", { config: request }, { detail: true });
    } catch (err) {
      if (errorKind(err) === "cancelled") {
        // Stopped before any file was listed, or the event came first: either way once.
        showUploadCancelled(null);
      } else {
        logBackendError(err);
        setUploadStatus(t("uploadErrorUpload"), "error");
        setUploadHeading("uploadTitleFailed");
      }
    } finally {
      setStopButton(false);
      setUploadConnecting(false);
      setJobRunning(false);
    }
  }

  // Worded only when it is read out, not for every file.
  function announceProgress(current, total) {
    const counts = { ok: state.uploadSuccess, errors: state.uploadErrors, current, total };
    announcer.announce(() => t("progressAnnounce", counts));
  }

  function updateProgress(current, total, filename, status, reason, bytesDone, bytesTotal, kind) {
    setUploadConnecting(false); // logged in: files are moving
    bytes.note(bytesDone, bytesTotal);
    if (status === "success") state.uploadSuccess += 1;
    else if (status === "unchanged") state.uploadUnchanged += 1;
    else {
      state.uploadErrors += 1;
      state.uploadFailedFiles.push(String(filename));
    }
    const text = (value) => (typeof value === "string" ? value : "");
    view.queueFile(current, total, [status, String(filename), text(reason), text(kind)]);
    announceProgress(current, total);
  }

  function onUploadBytes(done, total) {
    if (bytes.note(done, total)) view.requestUploadFrame();
  }

  function showUploadComplete(payload) {
    // The cancel button (or the question it leads to) goes away: whoever was
    // there is given the result instead.
    const stop = byId("btn-stop-upload");
    const focusWasOnStop = doc.activeElement === stop || dialogs.isOpen("modal-stop-upload");
    const data = payload || {};
    const totalFiles = data.total_files;
    const hasErrors = state.uploadErrors > 0;
    flushUploadView();
    setStopButton(false);
    hide(byId("btn-resume-upload"));

    if (!hasErrors) persistInstallToProfile();

    nav.hideNextButton();
    markStepFourActive(false);

    panel.setProgressBar(100);
    show(byId("upload-complete"));

    const title = byId("result-title");
    const text = byId("complete-message");
    const retry = byId("btn-retry-upload");

    // An update run's extra lines come before the summary, which ends the log.
    if (state.uploadUnchanged > 0) addLog(t("uploadUnchanged", { n: state.uploadUnchanged }), "info");
    result.showNotInPackage(data);

    if (hasErrors) {
      setUploadStatus(t("uploadCompleteErrors"), "error");
      setUploadHeading("uploadTitleErrors");
      result.setResultIcon(true);
      setI18n(title, "uploadCompleteErrorsTitle");
      setI18n(text, "uploadFilesErrors", { ok: state.uploadSuccess, errors: state.uploadErrors });
      result.showFailedFiles(state.uploadFailedFiles);
      show(retry, "inline-flex");
      addLog(t("uploadLogErrors", { errors: state.uploadErrors, total: totalFiles }), "error");
    } else {
      setUploadStatus(t("uploadComplete"), "success");
      setUploadHeading("uploadTitleDone");
      result.setResultIcon(false);
      setI18n(title, "uploadCompleteTitle");
      // An update run counts what it sent; the files left as they were are in the log.
      const sent = state.uploadUnchanged > 0 ? state.uploadSuccess : totalFiles;
      if (state.uploadUnchanged > 0 && sent === 0) {
        setI18n(text, "uploadUpToDate", { path: data.remote_path });
        addLog(t("uploadLogUpToDate"), "success");
      } else {
        setI18n(text, "uploadFilesIn", { n: sent, path: data.remote_path });
        addLog(t("uploadLogComplete", { n: sent }), "success");
      }
      result.showFailedFiles([]);
      hide(retry);
    }

    showUnreadable(byId("result-unreadable"), Array.isArray(data.unreadable) ? data.unreadable : [], setI18n);
    nav.setPrevButton("new");
    announcer.announce(`${title.textContent} ${text.textContent}`);

    if (focusWasOnStop) title.focus({ preventScroll: true });

    // On a short window the result sits below the log: bring it into view so the
    // outcome (and the retry button) is seen without scrolling. In the next
    // frame, after the log's own scroll: where it sits is known only once the
    // page is laid out, which that frame does anyway.
    const resultBlock = byId("upload-complete");
    if (typeof resultBlock.scrollIntoView === "function") {
      inNextFrame(win, () => resultBlock.scrollIntoView({ block: "center", behavior: "smooth" }));
    }
  }

  /* Cancel and resume. The cancel asks the back end to stop; the outcome comes
     as "upload-cancelled" and as the upload call's error of kind "cancelled". */

  async function cancelUpload() {
    const button = byId("btn-stop-upload");
    if (!state.jobRunning || button.disabled) return;
    button.disabled = true;
    state.cancelRequested = true;
    flushUploadView();
    setUploadStatus(t("uploadCancelling"));
    try {
      await bridge.invoke("cancel_upload", {});
    } catch (err) {
      button.disabled = false;
      state.cancelRequested = false;
      logBackendError(err);
    }
  }

  function showUploadCancelled(payload) {
    if (state.cancelShown) return;
    state.cancelShown = true;
    const data = payload || {};
    flushUploadView();
    setStopButton(false);
    setUploadConnecting(false);
    setUploadStatus(t("uploadCancelled"), "error");
    setUploadHeading("uploadTitleCancelled");
    show(byId("upload-complete"));
    result.setResultIcon(true);
    setI18n(byId("result-title"), "uploadCancelled");
    const done = Number.isInteger(data.done) ? data.done : state.uploadSuccess + state.uploadErrors;
    const message = byId("complete-message");
    if (Number.isInteger(data.total)) setI18n(message, "uploadCancelledFiles", { done, total: data.total });
    else message.textContent = "";
    result.showFailedFiles([]);
    hide(byId("btn-retry-upload"));
    const resume = byId("btn-resume-upload");
    show(resume, "inline-flex");
    addLog(t("uploadCancelled"), "info");
    nav.setPrevButton("new");
    announcer.announce(`${byId("result-title").textContent} ${message.textContent}`);
    if (typeof resume.focus === "function") resume.focus();
  }

  // Sends the same upload again in update mode: what already arrived whole is
  // not sent again. The request is built anew, so no password is kept between runs.
  async function resumeUpload() {
    if (state.jobRunning) return;
    resetUploadUI();
    setJobRunning(true);
    nav.hideNextButton();
    markStepFourActive(true);
    panel.showFolderBadge(config.localFolder);
    addLog(t("uploadDestination", { path: getFullRemotePath(config) }), "info");
    await doUpload({ ...getUploadConfig(config), update: "changed" });
  }

  function resetUploadUI() {
    resetCounts();
    result.showNotInPackage({});
    announcer.clearAnnouncements();
    hide(byId("upload-complete"));
    view.clearUploadLog();
    result.showFailedFiles([]);
    showUnreadable(byId("result-unreadable"), [], setI18n);
    panel.setProgressBar(0);
    setI18n(byId("progress-files"), "progressFiles", { current: 0, total: 0 });
    bytes.reset();
    setUploadHeading("uploadTitle");
    byId("result-icon").classList.remove("warning");
    hide(byId("btn-retry-upload"));
    hide(byId("btn-resume-upload"));
    hide(byId("upload-folder-badge"));
    nav.setPrevButton("back");
  }

  // After errors only what is not yet on the server goes again.
  async function retryUpload() {
    if (state.jobRunning) return;
    resetUploadUI();
    await startUpload({ update: "changed" });
  }

  // The back button after a result: a new installation from step 1, the data kept.
  function startNewInstallation() {
    nav.goToStep(1);
    resetUploadUI();
  }

  async function subscribeUploadEvents() {
    const payloadOf = (event) => (event && event.payload) || {};
    try {
      await Promise.all([
        bridge.listen("upload-progress", (event) => {
          const p = payloadOf(event);
          updateProgress(p.current, p.total, p.filename, p.status, p.message, p.bytes_done, p.bytes_total, p.kind);
        }),
        bridge.listen("upload-complete", (event) => showUploadComplete(event && event.payload)),
        bridge.listen("upload-bytes", (event) => {
          const p = payloadOf(event);
          onUploadBytes(p.bytes_done, p.bytes_total);
        }),
        bridge.listen("upload-cancelled", (event) => showUploadCancelled(event && event.payload)),
      ]);
    } catch (err) {
      win.console.error("Could not subscribe to upload events:", err);
    }
  }

  function install() {
    onClicks(doc, {
      "btn-confirm-upload": () => confirmOverwrite(),
      "btn-update-changed": () => confirmOverwrite("changed"),
      "btn-cancel-upload": cancelOverwrite,
      "btn-retry-upload": retryUpload,
      "btn-stop-upload": cancelUpload,
      "btn-resume-upload": resumeUpload,
      "btn-keep-uploading": keepUploading,
      "btn-stop-confirm": stopFromDialog,
    });
    dialogs.onCancel("modal-folder-exists", cancelOverwrite);
    dialogs.onCancel("modal-stop-upload", keepUploading);
    doc.addEventListener("keydown", onEscape);
  }

  return {
    startUpload, doUpload, updateProgress, showUploadComplete, addLog, resetUploadUI, retryUpload,
    startNewInstallation, subscribeUploadEvents, install,
  };
}
