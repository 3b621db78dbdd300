// The status line follows the phase of a run: the page's own check of the
// destination, the login, the comparison with the server of an update run,
// the sending, the publishing and the cleaning up at the end. The phases come
// from the page's calls, from the run's "upload-phase" events and from its
// first bytes: once files go out the line never says "connecting" again on
// its own (only the run tells when it connects anew).

import { hasOwn } from "../lang.mjs";

const PHASE_TEXTS = {
  verifying: "uploadVerifying",
  connecting: "uploadConnecting",
  checking: "uploadPhaseChecking",
  sending: "uploadSending",
  publishing: "uploadPublishing",
  cleaning: "uploadCleaning",
};

// Phases in which no file goes out yet.
const BEFORE_SENDING = ["", "verifying", "connecting", "checking"];

export function createUploadPhase({ state, t, panel, connecting }) {
  // Enters `phase` (a key of PHASE_TEXTS; others are ignored); the spinner
  // line shows while the page waits for the server to answer at all.
  function enter(phase) {
    if (!hasOwn(PHASE_TEXTS, phase) || state.uploadPhase === phase) return;
    state.uploadPhase = phase;
    connecting.setUploadConnecting(phase === "verifying" || phase === "connecting");
    if (!state.cancelRequested) panel.setUploadStatus(t(PHASE_TEXTS[phase]));
  }

  // Bytes or a file's outcome came: files are going out.
  function filesMoving() {
    if (BEFORE_SENDING.includes(state.uploadPhase)) enter("sending");
  }

  // The run is over (or was never started): no phase, no spinner.
  function end() {
    state.uploadPhase = "";
    connecting.setUploadConnecting(false);
  }

  return { enter, filesMoving, end };
}
