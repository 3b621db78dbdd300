// Connection check at step 1 and the trust decisions it can lead to: a
// certificate the trust store does not accept, an SSH host key never seen or
// changed. Loaded after script.js; uses its bridge, dialog and text helpers.

/* ==================== Connection check ==================== */

// "host:port", with an IPv6 address in brackets.
function serverLabel(host, port) {
  return String(host).includes(":") ? `[${host}]:${port}` : `${host}:${port}`;
}

// The request of a check: the step-1 data, the base path as the folder to look at.
function connectionRequest() {
  const basePath = config.ftp.basePath.replace(/\/+/g, "/");
  return {
    ...getUploadConfig(),
    remote_path: basePath === "" ? "/" : basePath.startsWith("/") ? basePath : "/" + basePath,
    local_path: "",
  };
}

function spinnerElement() {
  const spinner = document.createElement("span");
  spinner.className = "spinner";
  spinner.setAttribute("aria-hidden", "true");
  return spinner;
}

// The line under the form: kind "waiting", "ok" or "error"; lines are plain texts.
function setConnectionResult(kind, lines) {
  const box = byId("connection-result");
  box.className = "connection-result is-" + kind;
  box.replaceChildren();
  if (kind === "waiting") box.append(spinnerElement());
  lines.forEach((line, index) => {
    const p = document.createElement("p");
    p.className = index === 0 ? "connection-result-title" : "connection-result-detail";
    p.textContent = line;
    box.append(p);
  });
  box.hidden = false;
}

function clearConnectionResult() {
  const box = byId("connection-result");
  box.hidden = true;
  box.replaceChildren();
}

// What the user reads about a refused check: a sentence of ours where the
// reason is known (the other protocol, the failure's kind) with the back
// end's text as the detail, else that text alone.
function connectionFailureLines(result) {
  if (result.server_speaks === "ftp") return [t("speaksFtpNotSftp")];
  if (result.server_speaks === "ssh") return [t("speaksSftpNotFtp")];
  const text = String(result.error ?? "");
  const sentence = errorSentence(result);
  return sentence ? [sentence, t("errDetail", { text })] : [text];
}

let connectionCheckRunning = false;

// Logs in with the step-1 data and looks at the base path. True when the
// wizard may go on. A refusal the user can settle (a certificate, a host
// key) opens its dialog; once settled, the check runs again.
async function checkConnection() {
  const request = connectionRequest();
  const server = serverLabel(request.host, request.port);
  setConnectionResult("waiting", [t("connectingTo", { server })]);
  let result;
  try {
    result = await invoke("test_connection", { config: request });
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
  let settled = false;
  if (result.certificate) settled = await askToTrustCertificate(request, result.certificate);
  else if (result.host_key) settled = await askToTrustHostKey(request, result.host_key);
  return settled ? checkConnection() : false;
}

// The step-1 button: the form is checked first, as "Avanti" does.
async function testConnection() {
  if (connectionCheckRunning || !(await validateFtpConfig())) return;
  await runConnectionCheck();
}

// One check at a time; the buttons that start one wait meanwhile.
async function runConnectionCheck() {
  if (connectionCheckRunning) return false;
  connectionCheckRunning = true;
  const buttons = [byId("btn-test-connection"), byId("btn-next")];
  buttons.forEach((b) => (b.disabled = true));
  try {
    return await checkConnection();
  } finally {
    connectionCheckRunning = false;
    buttons.forEach((b) => (b.disabled = false));
  }
}

/* ==================== Trust dialogs ==================== */

// Resolves true when the dialog's confirm button is used, false when it is
// cancelled in any way (button, Escape, backdrop).
const trustDialogAnswers = {};

function askDialog(id) {
  return new Promise((resolve) => {
    trustDialogAnswers[id] = resolve;
    openDialog(id);
  });
}

function answerDialog(id, answer) {
  const resolve = trustDialogAnswers[id];
  delete trustDialogAnswers[id];
  closeDialog(id, byId("btn-test-connection"));
  if (resolve) resolve(answer);
}

// <dt>label</dt><dd>value</dd> rows, values as text.
function fillDetails(listId, rows) {
  const list = byId(listId);
  list.replaceChildren();
  for (const [label, value] of rows) {
    const dt = document.createElement("dt");
    dt.textContent = label;
    const dd = document.createElement("dd");
    dd.textContent = value;
    list.append(dt, dd);
  }
}

function fillList(listId, texts) {
  const list = byId(listId);
  list.replaceChildren();
  for (const text of texts) {
    const li = document.createElement("li");
    li.textContent = text;
    list.append(li);
  }
}

const CERTIFICATE_PROBLEM_KEYS = {
  unknown_issuer: "certProblemIssuer",
  expired: "certProblemExpired",
  other_name: "certProblemName",
  changed: "certProblemChanged",
};

async function askToTrustCertificate(request, certificate) {
  const server = serverLabel(request.host, request.port);
  const problems = Array.isArray(certificate.problems) ? certificate.problems : [];
  const changed = problems.includes("changed");
  byId("modal-certificate-title").textContent = t(changed ? "certChangedTitle" : "certTitle");
  byId("certificate-intro").textContent = t(changed ? "certChangedIntro" : "certIntro", { server });
  fillList(
    "certificate-problems",
    problems.map((p) => t(CERTIFICATE_PROBLEM_KEYS[p] || "certProblemOther"))
  );
  const rows = [
    [t("certSubject"), certificate.subject],
    [t("certIssuer"), certificate.issuer],
    [t("certValidFrom"), certificate.not_before],
    [t("certValidUntil"), certificate.not_after],
    [t("certFingerprint"), certificate.sha256],
  ];
  if (certificate.pinned_sha256) rows.push([t("certPinnedFingerprint"), certificate.pinned_sha256]);
  fillDetails("certificate-details", rows);
  if (!(await askDialog("modal-certificate"))) return false;
  try {
    await invoke("trust_certificate", { host: request.host, port: request.port, sha256: certificate.sha256 });
    return true;
  } catch (err) {
    setConnectionResult("error", [t("connectionFailed", { server }), errorText(err)]);
    return false;
  }
}

async function askToTrustHostKey(request, key) {
  const server = serverLabel(request.host, request.port);
  const changed = key.status === "changed";
  let id;
  if (changed) {
    id = "modal-host-key-changed";
    byId("host-key-changed-intro").textContent = t("hostKeyChangedIntro", { server });
    const recorded = Array.isArray(key.recorded) ? key.recorded : [];
    fillDetails("host-key-changed-details", [
      ...recorded.map((r) => [t("hostKeyRecorded"), `${r.type} ${r.fingerprint}`]),
      [t("hostKeyNew"), `${key.type} ${key.fingerprint}`],
    ]);
    const confirmBox = byId("host-key-changed-confirm");
    confirmBox.checked = false;
    byId("btn-replace-host-key").disabled = true;
  } else {
    id = "modal-host-key";
    byId("host-key-intro").textContent = t("hostKeyIntro", { server });
    fillDetails("host-key-details", [
      [t("hostKeyType"), key.type],
      [t("hostKeyFingerprint"), key.fingerprint],
    ]);
  }
  if (!(await askDialog(id))) return false;
  try {
    await invoke("trust_host_key", { host: request.host, port: request.port, key: key.key, replace: changed });
    return true;
  } catch (err) {
    setConnectionResult("error", [t("connectionFailed", { server }), errorText(err)]);
    return false;
  }
}

/* ==================== Upload screen ==================== */

// "Connessione a host:porta…" with a spinner while the check or the login of
// an upload waits; gone at the first answer.
function setUploadConnecting(waiting) {
  const line = byId("upload-connecting");
  if (!waiting) {
    if (line.hidden) return;
    line.hidden = true;
    line.replaceChildren();
    return;
  }
  const label = document.createElement("span");
  label.textContent = t("connectingTo", { server: serverLabel(config.ftp.host, config.ftp.port) });
  line.replaceChildren(spinnerElement(), label);
  line.hidden = false;
}

/* ==================== Handlers ==================== */

function installConnectionHandlers() {
  byId("btn-test-connection").addEventListener("click", testConnection);
  byId("btn-trust-certificate").addEventListener("click", () => answerDialog("modal-certificate", true));
  byId("btn-cancel-certificate").addEventListener("click", () => answerDialog("modal-certificate", false));
  byId("btn-trust-host-key").addEventListener("click", () => answerDialog("modal-host-key", true));
  byId("btn-cancel-host-key").addEventListener("click", () => answerDialog("modal-host-key", false));
  byId("btn-replace-host-key").addEventListener("click", () => {
    if (byId("host-key-changed-confirm").checked) answerDialog("modal-host-key-changed", true);
  });
  byId("btn-keep-host-key").addEventListener("click", () => answerDialog("modal-host-key-changed", false));
  byId("host-key-changed-confirm").addEventListener("change", (event) => {
    byId("btn-replace-host-key").disabled = !event.target.checked;
  });
  // Editing the form makes an earlier result stale.
  for (const id of ["ftp-host", "ftp-user", "ftp-pass", "ftp-port", "ftp-basepath"]) {
    byId(id).addEventListener("input", () => {
      if (!connectionCheckRunning) clearConnectionResult();
    });
  }
}

Object.assign(DIALOG_CANCEL, {
  "modal-certificate": () => answerDialog("modal-certificate", false),
  "modal-host-key": () => answerDialog("modal-host-key", false),
  "modal-host-key-changed": () => answerDialog("modal-host-key-changed", false),
});
