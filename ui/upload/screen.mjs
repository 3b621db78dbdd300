// Step 4, the upload screen: asks the back end whether the destination
// exists, asks before overwriting, sends the upload, follows its events to
// the result, and offers retry, resume and a new installation.

import { hide, inNextFrame, onClicks, show } from "../core/dom.mjs";
import { errorKind, errorSentence, errorText } from "../core/errors.mjs";
import { showUnreadable } from "../core/unreadable.mjs";
import { getFullRemotePath, getUploadConfig } from "../wizard/remote-path.mjs";

// Where the upload goes: protocol, server and the full remote path.
function destinationOf(config) {
  const { protocol, host, port } = config.ftp;
  return { protocol, host, port, path: getFullRemotePath(config) };
}

export function createUploadScreen(deps) {
  const { win, state, bridge, t, setI18n, dialogs, nav, panel, phase, announcer, bytes, view, result } = deps;
  const { files, persistInstallToProfile } = deps;
  const doc = win.document;
  const byId = (id) => doc.getElementById(id);
  const config = state.config;
  const { setUploadStatus, setUploadHeading } = panel;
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
    state.uploadNotSent = 0;
    state.uploadTotal = null;
    state.uploadFiles = [];
  }

  // Files of the run that never went out: reported so, or never reported
  // (null while the run's file count is not known).
  function notSentCount() {
    if (state.uploadTotal === null) return null;
    const reported = state.uploadSuccess + state.uploadErrors + state.uploadUnchanged + state.uploadNotSent;
    return state.uploadNotSent + Math.max(0, state.uploadTotal - reported);
  }

  // "3 inviati, 388 invariati, 1 non riuscito": the counts of `parts`
  // ([language key, count, shown even when 0]) that are not 0.
  function countsText(parts) {
    return parts
      .filter(([, n, always]) => always || n > 0)
      .map(([key, n]) => t(key, { n }))
      .join(", ");
  }

  // A text made of several, written as plain text (the language cannot
  // change while the result is on screen: the switch works on step 1 only).
  function setPlainText(el, text) {
    el.removeAttribute("data-i18n");
    el.removeAttribute("data-i18n-params");
    el.textContent = text;
  }

  // The result's list of files: what the events told, what could not be
  // read, and the files never reported when the run stopped short.
  function showResultFiles(unreadable, unreported = 0) {
    files.showFiles([...state.uploadFiles, ...files.leftOut(unreadable)], unreported);
  }

  function showRetryMode(visible) {
    const note = byId("retry-mode");
    if (visible) show(note);
    else hide(note);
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
    panel.showDestination(destinationOf(config));

    phase.end();
    phase.enter("verifying");
    setUploadHeading("uploadTitle");
    view.clearUploadLog();
    bytes.reset();
    hide(byId("upload-complete"));
    hide(byId("btn-retry-upload"));
    hide(byId("btn-resume-upload"));
    showRetryMode(false);

    addLog(t("uploadStarting", { protocol: String(config.ftp.protocol).toUpperCase() }), "info");
    const fullPath = getFullRemotePath(config);
    const request = getUploadConfig(config);
    addLog(t("uploadDestination", { path: fullPath }), "info");
    const update = options.update === "changed";

    let exists;
    try {
      exists = await bridge.invoke("check_remote_dir", { config: request }, { detail: true });
    } catch (err) {
      phase.end();
      logBackendError(err);
      setUploadStatus(t("uploadErrorConnection"), "error");
      setUploadHeading("uploadTitleFailed");
      setJobRunning(false);
      return;
    }
    phase.end();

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
    state.cancelShown = false;
    state.cancelRequested = false;
    phase.end();
    phase.enter("connecting");
    addLog(t("uploadInProgress"), "info");
    setStopButton(true);
    try {
      await bridge.invoke("upload_folder", { config: request }, { detail: true });
    } catch (err) {
      if (errorKind(err) === "cancelled") {
        // Stopped before any file was listed, or the event came first: either way once.
        showUploadCancelled(null);
      } else if (errorKind(err) === "connection_lost") {
        showUploadLost(err);
      } else {
        logBackendError(err);
        setUploadStatus(t("uploadErrorUpload"), "error");
        setUploadHeading("uploadTitleFailed");
      }
    } finally {
      setStopButton(false);
      phase.end();
      setJobRunning(false);
    }
  }

  // Worded only when it is read out, not for every file.
  function announceProgress(current, total) {
    const counts = { ok: state.uploadSuccess, errors: state.uploadErrors, current, total };
    announcer.announce(() => t("progressAnnounce", counts));
  }

  function updateProgress(current, total, filename, status, reason, bytesDone, bytesTotal, kind) {
    phase.filesMoving();
    bytes.noteFile(current, total, status, bytesDone, bytesTotal);
    if (Number.isInteger(total) && total >= 0) state.uploadTotal = total;
    if (status === "success") state.uploadSuccess += 1;
    else if (status === "unchanged") state.uploadUnchanged += 1;
    else if (status === "not_sent") state.uploadNotSent += 1;
    else state.uploadErrors += 1;
    const text = (value) => (typeof value === "string" ? value : "");
    const name = String(filename);
    // Every file, for the result's list: the log keeps only its last rows.
    state.uploadFiles.push(files.entry(status, name, text(reason), text(kind)));
    view.queueFile(current, total, [status, name, text(reason), text(kind)]);
    announceProgress(current, total);
  }

  function onUploadBytes(done, total) {
    phase.filesMoving();
    if (bytes.noteBytes(done, total)) view.requestUploadFrame();
  }

  // "upload-phase": the run tells what it is doing between and after the files.
  function onUploadPhase(payload) {
    flushUploadView();
    phase.enter(payload.phase);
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
    phase.end();
    setStopButton(false);
    hide(byId("btn-resume-upload"));
    hide(byId("result-detail"));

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

    // An update run's summary counts what it sent and what it left as it was.
    const update = state.uploadUnchanged > 0;
    const updateSummary = () =>
      countsText([
        ["countSent", state.uploadSuccess, true],
        ["countUnchanged", state.uploadUnchanged, true],
        ["countFailed", state.uploadErrors, false],
      ]);
    if (hasErrors) {
      setUploadStatus(t("uploadCompleteErrors"), "error");
      setUploadHeading("uploadTitleErrors");
      result.setResultIcon(true);
      setI18n(title, "uploadCompleteErrorsTitle");
      if (update) setPlainText(text, updateSummary());
      else setI18n(text, "uploadFilesErrors", { ok: state.uploadSuccess, errors: state.uploadErrors });
      show(retry, "inline-flex");
      showRetryMode(true);
      addLog(t("uploadLogErrors", { errors: state.uploadErrors, total: totalFiles }), "error");
    } else {
      setUploadStatus(t("uploadComplete"), "success");
      setUploadHeading("uploadTitleDone");
      result.setResultIcon(false);
      setI18n(title, "uploadCompleteTitle");
      const sent = update ? state.uploadSuccess : totalFiles;
      if (update && sent === 0) {
        setI18n(text, "uploadUpToDate", { path: data.remote_path });
        addLog(t("uploadLogUpToDate"), "success");
      } else {
        if (update) setPlainText(text, updateSummary());
        else setI18n(text, "uploadFilesIn", { n: sent, path: data.remote_path });
        addLog(t("uploadLogComplete", { n: sent }), "success");
      }
      hide(retry);
      showRetryMode(false);
    }

    const unreadable = Array.isArray(data.unreadable) ? data.unreadable : [];
    showResultFiles(unreadable);
    showUnreadable(byId("result-unreadable"), unreadable, setI18n);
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
    phase.end();
    setUploadStatus(t("uploadCancelled"), "error");
    setUploadHeading("uploadTitleCancelled");
    show(byId("upload-complete"));
    result.setResultIcon(true);
    setI18n(byId("result-title"), "uploadCancelled");
    const done = Number.isInteger(data.done) ? data.done : state.uploadSuccess + state.uploadErrors;
    const message = byId("complete-message");
    if (Number.isInteger(data.total)) setI18n(message, "uploadCancelledFiles", { done, total: data.total });
    else setPlainText(message, "");
    if (Number.isInteger(data.total)) state.uploadTotal = data.total;
    showResultFiles([], notSentCount() ?? 0);
    hide(byId("btn-retry-upload"));
    hide(byId("result-detail"));
    const resume = byId("btn-resume-upload");
    show(resume, "inline-flex");
    showRetryMode(true);
    addLog(t("uploadCancelled"), "info");
    nav.setPrevButton("new");
    announcer.announce(`${byId("result-title").textContent} ${message.textContent}`);
    if (typeof resume.focus === "function") resume.focus();
  }

  // The server was lost for good: the run stopped sending. What went out and
  // what did not, the back end's text (naming the host) as the detail, and
  // "Riprendi" for the rest.
  function showUploadLost(err) {
    flushUploadView();
    setStopButton(false);
    phase.end();
    logBackendError(err);
    setUploadStatus(t("uploadTitleLost"), "error");
    setUploadHeading("uploadTitleLost");
    show(byId("upload-complete"));
    result.setResultIcon(true);
    setI18n(byId("result-title"), "uploadTitleLost");
    const message = byId("complete-message");
    const notSent = notSentCount();
    if (notSent === null) setI18n(message, "errConnectionLost");
    else {
      setPlainText(
        message,
        countsText([
          ["countSent", state.uploadSuccess, true],
          ["countUnchanged", state.uploadUnchanged, false],
          ["countFailed", state.uploadErrors, false],
          ["countNotSent", notSent, true],
        ]),
      );
    }
    const detail = byId("result-detail");
    detail.querySelector(".result-detail-text").textContent = errorText(err);
    detail.open = false;
    show(detail);
    const unreported = notSent === null ? 0 : notSent - state.uploadNotSent;
    showResultFiles([], unreported);
    hide(byId("btn-retry-upload"));
    const resume = byId("btn-resume-upload");
    show(resume, "inline-flex");
    showRetryMode(true);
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
    panel.showDestination(destinationOf(config));
    addLog(t("uploadDestination", { path: getFullRemotePath(config) }), "info");
    await doUpload({ ...getUploadConfig(config), update: "changed" });
  }

  function resetUploadUI() {
    resetCounts();
    result.showNotInPackage({});
    announcer.clearAnnouncements();
    hide(byId("upload-complete"));
    view.clearUploadLog();
    files.hideFiles();
    hide(byId("result-detail"));
    showRetryMode(false);
    panel.showDestination(null);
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
        bridge.listen("upload-phase", (event) => onUploadPhase(payloadOf(event))),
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
    files.install();
    dialogs.onCancel("modal-stop-upload", keepUploading);
    doc.addEventListener("keydown", onEscape);
  }

  return {
    startUpload, doUpload, updateProgress, showUploadComplete, addLog, resetUploadUI, retryUpload,
    startNewInstallation, subscribeUploadEvents, install,
  };
}
