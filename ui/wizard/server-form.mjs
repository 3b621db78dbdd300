// Step 1's connection fields: their checks (inline under each field, and one
// warning box), the protocol drop-down with its port rule, and what they
// store in state.config.ftp.

export const PROTOCOL_KEYS = ["ftps", "ftp", "sftp"];
export const DEFAULT_PROTOCOL = "ftps";

export function isKnownProtocol(key) {
  return PROTOCOL_KEYS.includes(key);
}

// The port field holds digits only: empty means 22; anything but digits is
// no port at all (NaN), never a number read from the front of the text.
export function parsePort(text) {
  const digits = String(text).trim();
  if (digits === "") return 22;
  if (!/^[0-9]+$/.test(digits)) return NaN;
  return Number(digits);
}

export function isValidPort(port) {
  return Number.isInteger(port) && port >= 1 && port <= 65535;
}

// The server and login of a profile or of the form: a password kept in the
// system's secret store belongs to exactly these, never to another server.
export function loginKey({ host, username, port, protocol }) {
  return [host, username, Number(port), protocol].map((v) => String(v ?? "")).join("\n");
}

// Keys that would put anything but a digit into the port field are refused.
function onPortBeforeInput(event) {
  if (typeof event.data === "string" && /[^0-9]/.test(event.data)) event.preventDefault();
}

export function createServerForm({ doc, state, t, setI18n, showMessage, selects }) {
  const byId = (id) => doc.getElementById(id);

  /* ---- inline field errors: the field highlighted, the reason under it ---- */

  function fieldErrorId(field) {
    return `${field.id}-error`;
  }

  function setFieldError(id, key) {
    const field = byId(id);
    const group = field.closest(".form-group") || field.parentElement;
    let note = byId(fieldErrorId(field));
    if (!note) {
      note = doc.createElement("p");
      note.id = fieldErrorId(field);
      note.className = "field-error";
      note.setAttribute("role", "alert");
      group.appendChild(note);
    }
    setI18n(note, key);
    field.classList.add("field-invalid");
    field.setAttribute("aria-invalid", "true");
    field.setAttribute("aria-describedby", note.id);
  }

  function clearFieldError(id) {
    const field = byId(id);
    const note = byId(fieldErrorId(field));
    if (note) note.remove();
    field.classList.remove("field-invalid");
    field.removeAttribute("aria-invalid");
    field.removeAttribute("aria-describedby");
  }

  // The port's inline error follows what is typed, at once.
  function checkPortField() {
    if (isValidPort(parsePort(byId("ftp-port").value))) {
      clearFieldError("ftp-port");
      return true;
    }
    setFieldError("ftp-port", "fieldPort");
    return false;
  }

  // The protocol the form will send: the drop-down's key, never an unknown one.
  function chosenProtocol() {
    const key = byId("ftp-protocol").value;
    return isKnownProtocol(key) ? key : DEFAULT_PROTOCOL;
  }

  async function validateFtpConfig() {
    const host = byId("ftp-host").value.trim();
    const username = byId("ftp-user").value.trim();
    const password = byId("ftp-pass").value;
    // An empty field stands for the password the secret store keeps for the
    // profile in the form, while the form names that profile's login.
    const stored = state.formPasswordFrom;
    const login = { host, username, port: parsePort(byId("ftp-port").value), protocol: chosenProtocol() };
    const passwordFrom = password === "" && stored && stored.login === loginKey(login) ? stored.id : null;

    const checks = [
      ["ftp-host", !host, "alertHost"],
      ["ftp-user", !username, "alertUser"],
      ["ftp-pass", !password && passwordFrom === null, "alertPass"],
    ];
    for (const [id, missing] of checks) {
      if (missing) setFieldError(id, "fieldRequired");
      else clearFieldError(id);
    }
    const portOk = checkPortField();
    const firstMissing = checks.find(([, missing]) => missing);
    if (firstMissing) {
      byId(firstMissing[0]).focus();
      await showMessage(t(firstMissing[2]), "warning");
      return false;
    }
    const port = parsePort(byId("ftp-port").value);
    if (!portOk) {
      byId("ftp-port").focus();
      await showMessage(t("alertPortRange"), "warning");
      return false;
    }

    const ftp = state.config.ftp;
    ftp.host = host;
    ftp.username = username;
    ftp.password = password;
    if (passwordFrom !== null) ftp.passwordFrom = passwordFrom;
    else delete ftp.passwordFrom;
    ftp.port = port;
    ftp.protocol = chosenProtocol();
    ftp.basePath = byId("ftp-basepath").value.trim();
    return true;
  }

  // What the form would connect to now, read as validateFtpConfig reads it
  // (nothing stored): a connection check's result belongs to these values.
  function formConnection() {
    return {
      host: byId("ftp-host").value.trim(),
      username: byId("ftp-user").value.trim(),
      password: byId("ftp-pass").value,
      port: parsePort(byId("ftp-port").value),
      protocol: chosenProtocol(),
      basePath: byId("ftp-basepath").value.trim(),
    };
  }

  // Told whenever the connection values may have changed: typed, chosen, or
  // filled in by a profile.
  const changeListeners = [];
  function onValuesChanged(listener) {
    changeListeners.push(listener);
  }
  function notifyValuesChanged() {
    for (const listener of changeListeners) listener();
  }

  // A protocol chosen by the user brings its port; one set by a profile does
  // not, and choosing the protocol already chosen changes nothing.
  function onProtocolChosen(protocol, previous) {
    if (protocol === previous) return;
    byId("ftp-port").value = protocol === "sftp" ? "22" : "21";
    checkPortField();
    notifyValuesChanged();
  }

  // The protocol the server turned out to speak, its port kept.
  function switchProtocol(protocol) {
    if (!isKnownProtocol(protocol)) return;
    selects.setCustomSelectValue("ftp-protocol-wrapper", "ftp-protocol", protocol);
    notifyValuesChanged();
  }

  function install() {
    selects.initCustomSelect("ftp-protocol-wrapper", "ftp-protocol", onProtocolChosen);
    const port = byId("ftp-port");
    port.addEventListener("beforeinput", onPortBeforeInput);
    port.addEventListener("input", checkPortField);
    for (const id of ["ftp-host", "ftp-user", "ftp-pass"]) {
      byId(id).addEventListener("input", () => clearFieldError(id));
    }
    for (const id of ["ftp-host", "ftp-user", "ftp-pass", "ftp-port", "ftp-basepath"]) {
      byId(id).addEventListener("input", notifyValuesChanged);
    }
  }

  return {
    validateFtpConfig, checkPortField, chosenProtocol, formConnection, onValuesChanged, notifyValuesChanged,
    switchProtocol, install,
  };
}
