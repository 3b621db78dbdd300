// "Connessione a host:porta…" with a spinner on the upload screen while the
// check or the login of an upload waits; gone at the first answer.

import { serverLabel, spinnerElement } from "../connection/server-label.mjs";

export function createConnectingLine({ doc, state, t }) {
  function setUploadConnecting(waiting) {
    const line = doc.getElementById("upload-connecting");
    if (!waiting) {
      if (line.hidden) return;
      line.hidden = true;
      line.replaceChildren();
      return;
    }
    const label = doc.createElement("span");
    const { host, port } = state.config.ftp;
    label.textContent = t("connectingTo", { server: serverLabel(host, port) });
    line.replaceChildren(spinnerElement(doc), label);
    line.hidden = false;
  }

  return { setUploadConnecting };
}
