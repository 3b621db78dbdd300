// The trust decisions a refused connection check can lead to: a certificate
// the trust store does not accept, an SSH host key never seen or changed.
// Each dialog resolves true when its confirm button is used, false when it is
// cancelled in any way (button, Escape, backdrop).

import { onClicks } from "../core/dom.mjs";
import { errorText } from "../core/errors.mjs";
import { serverLabel } from "./server-label.mjs";

const CERTIFICATE_PROBLEM_KEYS = {
  unknown_issuer: "certProblemIssuer",
  expired: "certProblemExpired",
  other_name: "certProblemName",
  changed: "certProblemChanged",
};

export function createTrustDialogs({ doc, bridge, t, dialogs, resultLine }) {
  const byId = (id) => doc.getElementById(id);
  const answers = {};

  function askDialog(id) {
    return new Promise((resolve) => {
      answers[id] = resolve;
      dialogs.openDialog(id);
    });
  }

  function answerDialog(id, answer) {
    const resolve = answers[id];
    delete answers[id];
    dialogs.closeDialog(id, byId("btn-test-connection"));
    if (resolve) resolve(answer);
  }

  // <dt>label</dt><dd>value</dd> rows, values as text.
  function fillDetails(listId, rows) {
    const list = byId(listId);
    list.replaceChildren();
    for (const [label, value] of rows) {
      const dt = doc.createElement("dt");
      dt.textContent = label;
      const dd = doc.createElement("dd");
      dd.textContent = value;
      list.append(dt, dd);
    }
  }

  function fillList(listId, texts) {
    const list = byId(listId);
    list.replaceChildren();
    for (const text of texts) {
      const li = doc.createElement("li");
      li.textContent = text;
      list.append(li);
    }
  }

  // Records the decision with the back end; a refusal goes to the result line.
  async function record(command, args, server) {
    try {
      await bridge.invoke(command, args);
      return true;
    } catch (err) {
      resultLine.setConnectionResult("error", [t("connectionFailed", { server }), errorText(err)]);
      return false;
    }
  }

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
    return record("trust_certificate", { host: request.host, port: request.port, sha256: certificate.sha256 }, server);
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
    return record("trust_host_key", { host: request.host, port: request.port, key: key.key, replace: changed }, server);
  }

  function install() {
    onClicks(doc, {
      "btn-trust-certificate": () => answerDialog("modal-certificate", true),
      "btn-cancel-certificate": () => answerDialog("modal-certificate", false),
      "btn-trust-host-key": () => answerDialog("modal-host-key", true),
      "btn-cancel-host-key": () => answerDialog("modal-host-key", false),
      "btn-replace-host-key": () => {
        if (byId("host-key-changed-confirm").checked) answerDialog("modal-host-key-changed", true);
      },
      "btn-keep-host-key": () => answerDialog("modal-host-key-changed", false),
    });
    byId("host-key-changed-confirm").addEventListener("change", (event) => {
      byId("btn-replace-host-key").disabled = !event.target.checked;
    });
    for (const id of ["modal-certificate", "modal-host-key", "modal-host-key-changed"]) {
      dialogs.onCancel(id, () => answerDialog(id, false));
    }
  }

  return { askToTrustCertificate, askToTrustHostKey, install };
}
