// The connection check at step 1: a login with the step-1 data that looks at
// the base path. The wizard leaves step 1 only when it succeeds; a refusal the
// user can settle (a certificate, a host key) opens its dialog, and once
// settled the check runs again.

import { PASSWORD_NEEDED_KINDS, errorSentence, errorText } from "../core/errors.mjs";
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

// `onPasswordNeeded` runs when the password the secret store was to give is
// not there: the user is to type it.
export function createConnectionCheck({ doc, state, bridge, t, form, resultLine, trust, onPasswordNeeded = () => {} }) {
  const byId = (id) => doc.getElementById(id);
  const { setConnectionResult, clearConnectionResult } = resultLine;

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

  // True when the wizard may go on.
  async function checkConnection() {
    const request = connectionRequest(state.config);
    const server = serverLabel(request.host, request.port);
    setConnectionResult("waiting", [t("connectingTo", { server })]);
    let result;
    try {
      result = await bridge.invoke("test_connection", { config: request });
    } catch (err) {
      setConnectionResult("error", [t("connectionFailed", { server }), errorText(err)]);
      return false;
    }
    if (!result || typeof result !== "object" || typeof result.ok !== "boolean") {
      clearConnectionResult(); // no back end to ask (a plain browser)
      return true;
    }
    if (result.ok) {
      const lines = [t("connectionOk", { server })];
      if (result.path_exists === false) lines.push(t("connectionPathMissing", { path: request.remote_path }));
      setConnectionResult("ok", lines);
      return true;
    }
    setConnectionResult("error", [t("connectionFailed", { server }), ...connectionFailureLines(result)]);
    if (PASSWORD_NEEDED_KINDS.includes(result.kind)) onPasswordNeeded();
    let settled = false;
    if (result.certificate) settled = await trust.askToTrustCertificate(request, result.certificate);
    else if (result.host_key) settled = await trust.askToTrustHostKey(request, result.host_key);
    return settled ? checkConnection() : false;
  }

  // One check at a time; the buttons that start one wait meanwhile.
  async function runConnectionCheck() {
    if (state.connectionCheckRunning) return false;
    state.connectionCheckRunning = true;
    const buttons = [byId("btn-test-connection"), byId("btn-next")];
    buttons.forEach((b) => (b.disabled = true));
    try {
      return await checkConnection();
    } finally {
      state.connectionCheckRunning = false;
      buttons.forEach((b) => (b.disabled = false));
    }
  }

  // The step-1 button: the form is checked first, as "Avanti" does.
  async function testConnection() {
    if (state.connectionCheckRunning || !(await form.validateFtpConfig())) return;
    await runConnectionCheck();
  }

  function install() {
    byId("btn-test-connection").addEventListener("click", testConnection);
    // Editing the form makes an earlier result stale.
    for (const id of ["ftp-host", "ftp-user", "ftp-pass", "ftp-port", "ftp-basepath"]) {
      byId(id).addEventListener("input", () => {
        if (!state.connectionCheckRunning) clearConnectionResult();
      });
    }
  }

  return { runConnectionCheck, testConnection, install };
}
