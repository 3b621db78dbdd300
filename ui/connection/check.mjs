// The connection check at step 1: a login with the step-1 data that looks at
// the base path. The wizard leaves step 1 only when it succeeds; a refusal the
// user can settle (a certificate, a host key) opens its dialog, and once
// settled the check runs again. A check can be stopped (its button, Escape),
// and its result belongs to the values it tested: when they change, a
// running check stops and a shown result goes.

import { PASSWORD_NEEDED_KINDS, errorSentence, errorText } from "../core/errors.mjs";
import { rememberServer } from "../core/network-gate.mjs";
import { getUploadConfig } from "../wizard/remote-path.mjs";
import { serverLabel } from "./server-label.mjs";

// The request of a check: the step-1 data, the base path as the folder to look at.
function connectionRequest(config) {
  const basePath = config.ftp.basePath.replace(/\/+/g, "/");
  return {
    ...getUploadConfig(config),
    remote_path: basePath === "" ? "/" : basePath.startsWith("/") ? basePath : "/" + basePath,
    local_path: "",
  };
}

// What a check's values are compared by.
function valuesKey(ftp) {
  return JSON.stringify([ftp.host, ftp.username, ftp.password, ftp.port, ftp.protocol, ftp.basePath]);
}

const PROTOCOL_NAMES = { ftps: "FTPS", ftp: "FTP", sftp: "SFTP" };

// `onPasswordNeeded` runs when the password the secret store was to give is
// not there: the user is to type it.
export function createConnectionCheck({ win, doc, state, bridge, t, form, resultLine, trust, onPasswordNeeded = () => {} }) {
  const byId = (id) => doc.getElementById(id);
  const { setConnectionResult, clearConnectionResult } = resultLine;
  // The check waiting for its answer: { stop } ends the wait at once.
  let waiting = null;
  // The values the shown result (or the running check) belongs to, or null.
  let testedKey = null;

  // The protocols a refusal points to, each a button that switches to it and
  // keeps the port that answered.
  function switchActions(result, request) {
    let protocols = [];
    if (result.server_speaks === "ftp") protocols = ["ftps", "ftp"];
    else if (result.server_speaks === "ssh") protocols = ["sftp"];
    else if (result.kind === "tls_required") protocols = ["ftps"];
    return protocols
      .filter((p) => p !== request.protocol)
      .map((protocol) => ({
        id: `btn-use-${protocol}`,
        label: t("btnUseProtocol", { protocol: PROTOCOL_NAMES[protocol], port: request.port }),
        onClick: () => {
          form.switchProtocol(protocol);
          byId("btn-test-connection").focus();
        },
      }));
  }

  // What the user reads about a refused check: a sentence of ours where the
  // reason is known (the other protocol, the failure's kind) with the back
  // end's text as the detail, else that text alone.
  function connectionFailureLines(result) {
    if (result.server_speaks === "ftp") return [t("speaksFtpNotSftp")];
    if (result.server_speaks === "ssh") return [t("speaksSftpNotFtp")];
    const text = String(result.error ?? "");
    const sentence = errorSentence(t, result);
    return sentence ? [sentence, t("errDetail", { text })] : [text];
  }

  // The answer of test_connection, or { stopped: true } once the check is stopped.
  async function askBackEnd(request) {
    let stop;
    const stopped = new Promise((resolve) => (stop = resolve));
    waiting = { stop };
    try {
      return await Promise.race([
        bridge.invoke("test_connection", { config: request }).then(
          (answer) => ({ answer }),
          (error) => ({ error })
        ),
        stopped,
      ]);
    } finally {
      waiting = null;
    }
  }

  // Ends the running check at once; the back end is told to drop it too. With
  // `say`, the line tells that it was stopped; without, it goes.
  function stopConnectionCheck({ say = true } = {}) {
    if (!waiting) return;
    const { stop } = waiting;
    waiting = null;
    bridge.invoke("cancel_test_connection", {}).catch(() => {});
    if (say) {
      const { host, port } = state.config.ftp;
      setConnectionResult("stopped", [t("connectionStopped", { server: serverLabel(host, port) })]);
    } else {
      clearConnectionResult();
      testedKey = null;
    }
    stop({ stopped: true });
  }

  // True when the wizard may go on.
  async function checkConnection() {
    const request = connectionRequest(state.config);
    const server = serverLabel(request.host, request.port);
    testedKey = valuesKey(state.config.ftp);
    setConnectionResult("waiting", [t("connectingTo", { server })], [
      { id: "btn-stop-check", label: t("btnStopCheck"), onClick: () => stopConnectionCheck() },
    ]);
    const outcome = await askBackEnd(request);
    if (outcome.stopped) return false;
    if ("error" in outcome) {
      setConnectionResult("error", [t("connectionFailed", { server }), errorText(outcome.error)]);
      return false;
    }
    const result = outcome.answer;
    if (!result || typeof result !== "object" || typeof result.ok !== "boolean") {
      clearConnectionResult(); // no back end to ask (a plain browser)
      return true;
    }
    if (result.ok) {
      // The next start asks about this server when the web view sees no network.
      rememberServer(() => win.localStorage, request.host, request.port);
      const lines = [t("connectionOk", { server })];
      if (result.path_exists === false) lines.push(t("connectionPathMissing", { path: request.remote_path }));
      setConnectionResult("ok", lines);
      return true;
    }
    setConnectionResult(
      "error",
      [t("connectionFailed", { server }), ...connectionFailureLines(result)],
      switchActions(result, request)
    );
    if (PASSWORD_NEEDED_KINDS.includes(result.kind)) onPasswordNeeded();
    let settled = false;
    if (result.certificate) settled = await trust.askToTrustCertificate(request, result.certificate);
    else if (result.host_key) settled = await trust.askToTrustHostKey(request, result.host_key);
    return settled ? checkConnection() : false;
  }

  // One check at a time; the buttons that start one wait meanwhile. A
  // keyboard user who started it from one of them is given the stop button,
  // and that button back afterwards.
  async function runConnectionCheck() {
    if (state.connectionCheckRunning) return false;
    state.connectionCheckRunning = true;
    const buttons = [byId("btn-test-connection"), byId("btn-next")];
    const starter = buttons.find((b) => b === doc.activeElement);
    buttons.forEach((b) => (b.disabled = true));
    const check = checkConnection();
    if (starter && byId("btn-stop-check")) byId("btn-stop-check").focus();
    try {
      return await check;
    } finally {
      state.connectionCheckRunning = false;
      buttons.forEach((b) => (b.disabled = false));
      const active = doc.activeElement;
      if (starter && (!active || active === doc.body) && state.currentStep === 1) starter.focus();
    }
  }

  // The step-1 button: the form is checked first, as "Avanti" does.
  async function testConnection() {
    if (state.connectionCheckRunning || !(await form.validateFtpConfig())) return;
    await runConnectionCheck();
  }

  function onValuesChanged() {
    if (waiting) stopConnectionCheck({ say: false });
    else if (testedKey !== null && valuesKey(form.formConnection()) !== testedKey) {
      clearConnectionResult();
      testedKey = null;
    }
  }

  function install() {
    byId("btn-test-connection").addEventListener("click", testConnection);
    form.onValuesChanged(onValuesChanged);
    // Escape stops a running check (an open dialog takes its own Escape first).
    doc.addEventListener("keydown", (event) => {
      if (event.key !== "Escape" || event.defaultPrevented || !waiting) return;
      event.preventDefault();
      stopConnectionCheck();
    });
  }

  return { runConnectionCheck, testConnection, stopConnectionCheck, install };
}
